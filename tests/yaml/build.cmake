tn_tests(yaml tests/yaml/parser_test.cpp tests/yaml/emitter_test.cpp tests/yaml/alloc_test.cpp
         tests/yaml/input_test.cpp internal/yaml/alloc.cpp internal/yaml/input.cpp)
