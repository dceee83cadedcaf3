# browser_bench: one key press in the node browser with 50,000 nodes, handled and rendered;
# prints the median and the 99th percentile per kind of key. Run: build/browser_bench
add_executable(browser_bench bench/browser_bench.cpp)
target_link_libraries(browser_bench PRIVATE tn_tui)
tn_warnings(browser_bench -Wpedantic)
