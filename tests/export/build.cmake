tn_tests(export tests/export/yaml_test.cpp tests/export/ruleset_test.cpp)
target_compile_options(export_tests PRIVATE -Wno-missing-field-initializers)
# The search finds the build's rule-set folder.
add_dependencies(export_tests tn_ruleset)
