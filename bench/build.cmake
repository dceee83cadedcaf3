include(bench/nodes.cmake OPTIONAL)
include(bench/writer.cmake OPTIONAL)
include(bench/e2e.cmake OPTIONAL)
include(bench/browser.cmake OPTIONAL)
