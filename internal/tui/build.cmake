# The UI model: pure, no curses include, no threads, no clock.
set(TN_TUI_SOURCES internal/tui/frame.cpp internal/tui/textinput.cpp internal/tui/login.cpp
                   internal/tui/model.cpp)
include(${PROJECT_SOURCE_DIR}/internal/tui/screens.cmake)
tn_role(tui ${TN_TUI_SOURCES})
target_link_libraries(tn_tui PUBLIC tn_backend tn_config tn_model tn_base PkgConfig::UTF8PROC
                                    fmt::fmt)
