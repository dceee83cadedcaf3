tn_tests(api
  tests/api/client_test.cpp
  tests/api/convert_test.cpp)
if(TARGET api_tests)
  target_link_libraries(api_tests PRIVATE tn_auth tn_testserver)
endif()
