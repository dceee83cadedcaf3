# Start-up and the front-end branches as a library, so tests can drive Run in-process; the
# executable is main.cpp on top of it.
tn_role(cmd cmd/tnexport/flags.cpp cmd/tnexport/run.cpp cmd/tnexport/branches.cpp
        cmd/tnexport/check.cpp)
target_include_directories(tn_cmd PUBLIC ${PROJECT_SOURCE_DIR}/cmd)
target_link_libraries(tn_cmd PUBLIC tn_config tn_platform tn_check tn_base)
foreach(dep headless tui backend)
  if(TARGET tn_${dep})
    target_link_libraries(tn_cmd PUBLIC tn_${dep})
  endif()
endforeach()

add_executable(tnexport cmd/tnexport/main.cpp)
target_compile_options(tnexport PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(tnexport PRIVATE tn_cmd)
# jemalloc: the export makes and frees a few million small strings; measured here on the
# 50,000-node headless export, it cut wall time by about a fifth and peak memory by a tenth
# against glibc's allocator. Sanitizer builds keep the system allocator.
if(NOT TN_SANITIZE)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_link_libraries(tnexport PRIVATE PkgConfig::JEMALLOC)
endif()
