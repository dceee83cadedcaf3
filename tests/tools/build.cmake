# mrs_tests: the rule-set writer and the build's rule-set folder.
tn_tests(mrs tests/tools/mrs_test.cpp)
target_link_libraries(mrs_tests PRIVATE tn_yaml)
add_dependencies(mrs_tests tn_ruleset mrs-make)
target_compile_definitions(mrs_tests PRIVATE TN_MRS_DATA_DIR="${PROJECT_SOURCE_DIR}/tools/mrs/data")
