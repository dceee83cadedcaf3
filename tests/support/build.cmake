add_library(tn_testsupport STATIC tests/support/tempdir.cpp)
target_include_directories(tn_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/internal)
target_link_libraries(tn_testsupport PUBLIC GTest::gtest Threads::Threads)
# The loopback test service (cpp-httplib) lives in its own library.
include(tests/support/server.cmake OPTIONAL)
