tn_tests(platform tests/platform/system_test.cpp)
