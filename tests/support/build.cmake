add_library(tn_testsupport STATIC tests/support/tempdir.cpp)
target_include_directories(tn_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/internal)
target_link_libraries(tn_testsupport PUBLIC GTest::gtest Threads::Threads)
# Where the tests find the built program and the sources (TN_BUILD_DIR / TN_SOURCE_DIR in
# the environment override these).
target_compile_definitions(tn_testsupport PRIVATE TN_BUILD_DIR_DEFAULT="${PROJECT_BINARY_DIR}"
                                                  TN_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}")

# The precompiled GoogleTest and GoogleMock headers that every <role>_tests reuses with clang;
# it is compiled with the tests' own warnings, so the flags match. clang records no header
# times in it, so one that ccache hands to another build folder stays valid there. (GCC 12
# loses track of which code came from system headers when it reads a precompiled header, and
# then warns about libstdc++'s inlined string copies, which -Werror makes fatal.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_library(tn_test_pch OBJECT tests/support/pch.cpp)
  tn_warnings(tn_test_pch)
  target_link_libraries(tn_test_pch PRIVATE GTest::gmock)
  target_precompile_headers(tn_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(tn_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
endif()
