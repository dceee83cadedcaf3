include(bench/nodes.cmake)
include(bench/writer.cmake)
include(bench/browser.cmake)

# The benchmarks allocate as the program does (jemalloc, one arena): the pipelined loader check
# frees on one thread what another allocated, which the C library's allocator makes slow.
if(NOT TN_SANITIZE AND NOT TN_FUZZ)
  foreach(bench nodes_bench hostile_bench writer_bench browser_bench)
    target_link_libraries(${bench} PRIVATE PkgConfig::JEMALLOC tn_platform)
    target_sources(${bench} PRIVATE cmd/tnexport/malloc_conf.cpp)
  endforeach()
endif()
