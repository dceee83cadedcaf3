tn_tests(nodes tests/nodes/normalize_test.cpp tests/nodes/filter_test.cpp)
