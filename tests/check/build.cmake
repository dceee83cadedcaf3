tn_tests(check tests/check/check_test.cpp)
target_link_libraries(check_tests PRIVATE PkgConfig::ZSTD)
target_compile_options(check_tests PRIVATE -Wno-missing-field-initializers)
