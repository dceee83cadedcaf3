# The Service against the loopback service, FetchAll through a scripted transport, and the
# export step against the build's rule-set folder.
tn_tests(backend
  tests/backend/service_test.cpp
  tests/backend/fetch_test.cpp
  tests/backend/road_test.cpp
  tests/backend/export_test.cpp
  tests/backend/output_golden_test.cpp)
target_link_libraries(backend_tests PRIVATE tn_testserver)
add_dependencies(backend_tests tn_ruleset)
