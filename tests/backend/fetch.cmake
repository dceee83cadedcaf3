# fetch_tests: FetchAll and the raw response files, through a scripted transport.
if(TARGET tn_backend AND TARGET tn_api AND TARGET tn_auth AND TARGET tn_config AND TARGET tn_nodes
   AND EXISTS ${PROJECT_SOURCE_DIR}/internal/backend/service.cpp)
  tn_tests(fetch tests/backend/fetch_test.cpp tests/backend/road_test.cpp)
  target_link_libraries(fetch_tests PRIVATE tn_backend tn_testserver)
endif()
