tn_tests(nodes tests/nodes/normalize_test.cpp)
