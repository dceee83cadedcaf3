# Proxies and groups, the built-in rule list, template rendering and the rule-set names a
# template needs; nothing here touches the file system.
tn_tests(clash
  tests/clash/config_test.cpp
  tests/clash/emit_test.cpp
  tests/clash/legacy_test.cpp
  tests/clash/template_test.cpp
  tests/clash/ruleset_test.cpp)
target_link_libraries(clash_tests PRIVATE tn_yaml)
# Records are spelled with designated initializers that leave the other fields empty.
target_compile_options(clash_tests PRIVATE -Wno-missing-field-initializers)
