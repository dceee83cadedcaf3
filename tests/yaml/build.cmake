tn_tests(yaml tests/yaml/parser_test.cpp tests/yaml/emitter_test.cpp)
