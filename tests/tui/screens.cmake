list(APPEND TN_TUI_TEST_SOURCES tests/tui/browser_test.cpp tests/tui/options_test.cpp tests/tui/result_test.cpp)
# The whole interactive export: the built program in tmux against the loopback service.
tn_tests(export_e2e tests/tui/export_e2e_test.cpp)
target_link_libraries(export_e2e_tests PRIVATE tn_testserver)
add_dependencies(export_e2e_tests tnexport)
