include(tools/demo-service/build.cmake)
include(tools/mrs/build.cmake)
include(tools/rules/build.cmake)
