tn_tests(http tests/http/transport_test.cpp tests/http/answers_test.cpp)
target_link_libraries(http_tests PRIVATE tn_testserver)
