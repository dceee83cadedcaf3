tn_tests(auth tests/auth/auth_test.cpp)
if(TARGET auth_tests)
  target_link_libraries(auth_tests PRIVATE tn_testserver)
endif()
