list(APPEND TN_TUI_TEST_SOURCES tests/tui/browser_test.cpp tests/tui/options_test.cpp tests/tui/result_test.cpp)
# The whole interactive export: the built program in tmux against the loopback service.
list(APPEND TN_TUI_TEST_SOURCES tests/tui/export_e2e_test.cpp)
