tn_tests(yaml tests/yaml/parser_test.cpp)
