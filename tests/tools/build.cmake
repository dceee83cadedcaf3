# mrs_tests: the rule-set writer and the build's rule-set folder.
tn_tests(mrs tests/tools/mrs_test.cpp)
target_link_libraries(mrs_tests PRIVATE tn_yaml)
add_dependencies(mrs_tests tn_ruleset mrs-make)
target_compile_definitions(mrs_tests PRIVATE TN_MRS_DATA_DIR="${PROJECT_SOURCE_DIR}/tools/mrs/data")

# The built-in rule list of the "inline" format is made again from the inputs kept in
# tools/rules/data and compared with the committed text.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME DeriveRules.RemakesTheBuiltInRuleList
         COMMAND sh -c "\"$0\" \"$1\" | cmp - \"$2\""
                 ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/rules/derive_rules.py
                 ${PROJECT_SOURCE_DIR}/internal/clash/rules/legacy_rules.txt)
set_tests_properties(DeriveRules.RemakesTheBuiltInRuleList PROPERTIES TIMEOUT 120)
