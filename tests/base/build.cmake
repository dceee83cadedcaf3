tn_tests(base tests/base/json_test.cpp tests/base/strings_test.cpp)
