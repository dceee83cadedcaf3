tn_tests(export tests/export/yaml_test.cpp)
if(TARGET export_tests)
  target_compile_options(export_tests PRIVATE -Wno-missing-field-initializers)
endif()
