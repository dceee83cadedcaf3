include(tools/demo-service/build.cmake OPTIONAL)
include(tools/mrs/build.cmake OPTIONAL)
