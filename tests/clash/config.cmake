tn_tests(clash tests/clash/config_test.cpp tests/clash/emit_test.cpp)
if(TARGET clash_tests)
  # Records are spelled with designated initializers that leave the other fields empty.
  target_compile_options(clash_tests PRIVATE -Wno-missing-field-initializers)
endif()
