tn_tests(api
  tests/api/client_test.cpp
  tests/api/convert_test.cpp)
target_link_libraries(api_tests PRIVATE tn_auth tn_testserver)
