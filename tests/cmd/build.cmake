tn_tests(cmd tests/cmd/flags_test.cpp tests/cmd/run_test.cpp tests/cmd/binary_test.cpp)
target_include_directories(cmd_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/config)
add_dependencies(cmd_tests tnexport)
