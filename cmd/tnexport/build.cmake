# Start-up and the front-end branches as a library, so tests can drive Run in-process; the
# executable is main.cpp on top of it.
tn_role(cmd cmd/tnexport/flags.cpp cmd/tnexport/run.cpp cmd/tnexport/branches.cpp
        cmd/tnexport/check.cpp)
target_include_directories(tn_cmd PUBLIC ${PROJECT_SOURCE_DIR}/cmd)
target_link_libraries(tn_cmd PUBLIC tn_headless tn_tui tn_terminal tn_backend tn_check tn_config tn_platform tn_base)

add_executable(tnexport cmd/tnexport/main.cpp)
tn_warnings(tnexport -Wpedantic)
target_link_libraries(tnexport PRIVATE tn_cmd)
# jemalloc: the export makes and frees a few million small strings, many of them on another
# thread than the one that made them, where glibc's allocator is slower and keeps more memory.
# Sanitizer and fuzz builds keep the system allocator.
if(NOT TN_SANITIZE AND NOT TN_FUZZ)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  # The archive's objects are position-independent (the program is PIE); its malloc and free
  # replace the C library's for the whole process, as the shared library's do.
  tn_use_archives(PkgConfig::JEMALLOC libjemalloc_pic.a LIBS Threads::Threads ${CMAKE_DL_LIBS} m)
  target_link_libraries(tnexport PRIVATE PkgConfig::JEMALLOC)
  target_sources(tnexport PRIVATE cmd/tnexport/malloc_conf.cpp)  # its settings
endif()
# Start-up (cmake/static.cmake): the C++ runtime goes in as well, and with libfmt gone no
# library needs the shared one. Relative relocations are packed (DT_RELR: a fraction of the
# pages to read and write at start), and a shared library the program does not use is not
# named. PIE and read-only relocations stay as the compiler's defaults have them.
if(TN_LINK_ARCHIVES)
  target_link_options(tnexport PRIVATE -static-libstdc++ -static-libgcc)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" TN_LINKER_RELR)
  if(TN_LINKER_RELR)
    target_link_options(tnexport PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
  target_link_options(tnexport PRIVATE "LINKER:-O1" "LINKER:--as-needed")
endif()

# The manual page and the bash completion, installed beside the program.
install(FILES doc/tnexport.1 DESTINATION share/man/man1)
install(FILES completions/tnexport.bash DESTINATION share/bash-completion/completions
        RENAME tnexport)
