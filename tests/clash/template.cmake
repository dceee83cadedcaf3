# template_tests: template rendering and the rule-set files. Both the clash role and the
# test list include this file; the first inclusion defines the target.
include_guard(GLOBAL)
tn_tests(template tests/clash/template_test.cpp tests/clash/ruleset_test.cpp)
if(TARGET template_tests)
  target_link_libraries(template_tests PRIVATE tn_clash tn_yaml)
endif()
