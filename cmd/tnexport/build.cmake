# Start-up and the front-end branches as a library, so tests can drive Run in-process; the
# executable is main.cpp on top of it.
tn_role(cmd cmd/tnexport/flags.cpp cmd/tnexport/run.cpp cmd/tnexport/branches.cpp
        cmd/tnexport/check.cpp)
target_include_directories(tn_cmd PUBLIC ${PROJECT_SOURCE_DIR}/cmd)
target_link_libraries(tn_cmd PUBLIC tn_headless tn_tui tn_terminal tn_backend tn_check tn_config tn_platform tn_base)

add_executable(tnexport cmd/tnexport/main.cpp)
tn_warnings(tnexport -Wpedantic)
target_link_libraries(tnexport PRIVATE tn_cmd)
# jemalloc: the export makes and frees a few million small strings; measured here on the
# 50,000-node headless export, it cut wall time by about a fifth and peak memory by a tenth
# against glibc's allocator. Sanitizer and fuzz builds keep the system allocator.
if(NOT TN_SANITIZE AND NOT TN_FUZZ)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_link_libraries(tnexport PRIVATE PkgConfig::JEMALLOC)
endif()
