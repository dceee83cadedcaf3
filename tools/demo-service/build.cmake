# demo-service: the sample account on 127.0.0.1, built on the tests' loopback server.
# The executable lands in the build folder's root (build/demo-service).
include(${PROJECT_SOURCE_DIR}/tests/support/server.cmake)
add_executable(demo-service ${PROJECT_SOURCE_DIR}/tools/demo-service/main.cpp)
target_compile_options(demo-service PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(demo-service PRIVATE tn_testserver Threads::Threads)
