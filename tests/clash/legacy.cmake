# legacy_tests: the built-in rule list of the "inline" format.
include_guard(GLOBAL)
tn_tests(legacy tests/clash/legacy_test.cpp)
if(TARGET legacy_tests)
  target_link_libraries(legacy_tests PRIVATE tn_clash)
endif()
