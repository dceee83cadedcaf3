# demo-service: the sample account on 127.0.0.1, built on the tests' loopback server.
# The executable lands in the build folder's root (build/demo-service).
add_executable(demo-service tools/demo-service/main.cpp)
tn_warnings(demo-service -Wpedantic)
target_link_libraries(demo-service PRIVATE tn_testserver Threads::Threads)
