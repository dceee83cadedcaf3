include(tests/clash/config.cmake OPTIONAL)    # clash_tests
include(tests/clash/legacy.cmake OPTIONAL)    # legacy_tests
include(tests/clash/template.cmake OPTIONAL)  # template_tests
