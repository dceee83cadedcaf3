list(APPEND TN_TUI_TEST_SOURCES tests/tui/browser_test.cpp tests/tui/options_test.cpp tests/tui/result_test.cpp
                                tests/tui/rules_test.cpp)
