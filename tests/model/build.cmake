tn_tests(model tests/model/types_test.cpp tests/model/cipher_test.cpp)
