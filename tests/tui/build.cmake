set(TN_TUI_TEST_SOURCES tests/tui/textinput_test.cpp tests/tui/model_test.cpp)
include(${PROJECT_SOURCE_DIR}/tests/tui/screens.cmake)
tn_tests(tui ${TN_TUI_TEST_SOURCES})
