# End-to-end tests of the terminal UI: the built program in tmux against the loopback service.
tn_tests(terminal tests/terminal/keys_test.cpp tests/terminal/tmux_test.cpp
                   tests/terminal/export_e2e_test.cpp)
target_link_libraries(terminal_tests PRIVATE tn_testserver)
add_dependencies(terminal_tests tnexport)
