list(APPEND TN_TUI_SOURCES internal/tui/browser.cpp internal/tui/options.cpp internal/tui/result.cpp
                              internal/tui/rules.cpp)
