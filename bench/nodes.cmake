# nodes_bench: decode + normalise + node rules + de-duplicate 50,000 generated nodes; prints MB/s and
# peak memory. Run: build/nodes_bench
add_library(tn_benchdata STATIC bench/node_json.cpp)
target_include_directories(tn_benchdata PUBLIC ${PROJECT_SOURCE_DIR}/bench)
target_link_libraries(tn_benchdata PUBLIC fmt::fmt)
tn_warnings(tn_benchdata -Wpedantic)

add_executable(nodes_bench bench/nodes_bench.cpp)
target_link_libraries(nodes_bench PRIVATE tn_benchdata tn_nodes tn_base)
tn_warnings(nodes_bench -Wpedantic)

# hostile_bench: peak memory of eight hostile 8 MiB node answers read at once.
# Run: build/hostile_bench [--tree]
add_executable(hostile_bench bench/hostile_bench.cpp)
target_link_libraries(hostile_bench PRIVATE tn_nodes tn_base Threads::Threads)
tn_warnings(hostile_bench -Wpedantic)
