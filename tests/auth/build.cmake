tn_tests(auth tests/auth/auth_test.cpp)
target_link_libraries(auth_tests PRIVATE tn_testserver)
