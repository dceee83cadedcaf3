# End-to-end runs of the built program, and of the program installed into a temporary prefix.
tn_tests(headless tests/headless/headless_test.cpp)
target_link_libraries(headless_tests PRIVATE tn_testserver tn_yaml)
add_dependencies(headless_tests tnexport tn_ruleset)
target_compile_definitions(headless_tests PRIVATE TN_CMAKE_COMMAND="${CMAKE_COMMAND}")
