# The terminal driver of the UI: curses, the event loop and the background commands.
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)
tn_role(terminal internal/terminal/terminal.cpp internal/terminal/run.cpp)
target_link_libraries(tn_terminal PUBLIC tn_tui tn_backend tn_config tn_platform tn_base
                                         Threads::Threads
                                  PRIVATE PkgConfig::NCURSESW fmt::fmt)
