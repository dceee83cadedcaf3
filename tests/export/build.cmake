tn_tests(export tests/export/yaml_test.cpp)
target_compile_options(export_tests PRIVATE -Wno-missing-field-initializers)
