tn_tests(model tests/model/types_test.cpp)
