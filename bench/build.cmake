include(bench/nodes.cmake)
include(bench/writer.cmake)
include(bench/browser.cmake)
