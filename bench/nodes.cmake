# nodes_bench: decode + normalise + de-duplicate 50,000 generated nodes; prints MB/s and
# peak memory. Run: build/nodes_bench
add_library(tn_benchdata STATIC bench/node_json.cpp)
target_include_directories(tn_benchdata PUBLIC ${PROJECT_SOURCE_DIR}/bench)
target_link_libraries(tn_benchdata PUBLIC fmt::fmt)
target_compile_options(tn_benchdata PRIVATE -Wall -Wextra -Wpedantic -Werror)

add_executable(nodes_bench bench/nodes_bench.cpp)
target_link_libraries(nodes_bench PRIVATE tn_benchdata tn_nodes tn_base)
target_compile_options(nodes_bench PRIVATE -Wall -Wextra -Wpedantic -Werror)

# hostile_bench: peak memory of eight hostile 8 MiB node answers read at once.
# Run: build/hostile_bench [--tree]
add_executable(hostile_bench bench/hostile_bench.cpp)
target_link_libraries(hostile_bench PRIVATE tn_nodes tn_base Threads::Threads)
target_compile_options(hostile_bench PRIVATE -Wall -Wextra -Wpedantic -Werror)
