tn_tests(check tests/check/check_test.cpp tests/check/previous_test.cpp)
# The line reader's tests write outputs with our own writer and templates.
target_link_libraries(check_tests PRIVATE PkgConfig::ZSTD tn_clash)
add_dependencies(check_tests tn_ruleset)
target_compile_options(check_tests PRIVATE -Wno-missing-field-initializers)
