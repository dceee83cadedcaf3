# writer_bench: builds, serialises, self-checks and writes the "inline" configuration for
# 1,000, 10,000 and 50,000 nodes; prints the time of each step, the ratio of the whole write
# to one plain libyaml parse of the same output, the loader check (--check) against the same
# parse, peak memory, and the written file read back as the next export reads its previous
# output (the line reader, and the loader check it replaced). Run: build/writer_bench
add_executable(writer_bench bench/writer_bench.cpp)
target_link_libraries(writer_bench PRIVATE tn_export tn_check tn_clash tn_yaml tn_base PkgConfig::YAML)
tn_warnings(writer_bench -Wpedantic)
