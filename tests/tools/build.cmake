include(tests/tools/mrs.cmake OPTIONAL)  # mrs_tests
