# The loopback stand-in for the account service (tn_testserver): used by the tests and by
# tools/demo-service, so it needs no test framework.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(tn_testserver STATIC tests/support/testserver.cpp tests/support/testca.cpp)
target_include_directories(tn_testserver PUBLIC ${PROJECT_SOURCE_DIR}/tests/support
                                                ${PROJECT_SOURCE_DIR}/internal)
tn_warnings(tn_testserver -Wpedantic)
target_link_libraries(tn_testserver PUBLIC PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
                                           Threads::Threads
                                    PRIVATE tn_base fmt::fmt)
