include(bench/nodes.cmake)
include(bench/writer.cmake)
