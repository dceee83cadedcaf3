include(tests/backend/service.cmake OPTIONAL)  # service_tests
include(tests/backend/fetch.cmake OPTIONAL)    # fetch_tests
include(tests/backend/export.cmake OPTIONAL)   # export_step_tests
