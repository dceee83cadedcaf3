tn_tests(cmd tests/cmd/flags_test.cpp tests/cmd/run_test.cpp tests/cmd/binary_test.cpp)
target_include_directories(cmd_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/config)
add_dependencies(cmd_tests tnexport)

# How the program is linked (cmake/static.cmake): by default it needs each library as the
# shared library it is installed as; the static build needs none of those it links in.
if(NOT TN_SANITIZE AND NOT TN_FUZZ AND CMAKE_READELF)
  set(_tn_archived libyaml- libsodium. libutf8proc. libncursesw. libjemalloc. libfmt.)
  if(TN_LINK_ARCHIVES)
    set(_tn_shared libzstd. libcurl.)
    list(APPEND _tn_archived libtinfo. libstdc++.)
  else()
    set(_tn_shared libzstd. libcurl. ${_tn_archived})
    set(_tn_archived "")
  endif()
  add_test(NAME cmd.LinkedLibraries
           COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:tnexport> -DREADELF=${CMAKE_READELF}
                   "-DSHARED=${_tn_shared}" "-DARCHIVED=${_tn_archived}"
                   -P ${CMAKE_CURRENT_LIST_DIR}/linked.cmake)
endif()
# The default configuration where the static archives are not installed (scripts/shared-only
# hides them; it needs root, and the test is skipped without).
if(NOT TN_SANITIZE AND NOT TN_FUZZ)
  add_test(NAME cmd.ConfiguresWithoutArchives
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/shared-only --configure-only --
                   -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
  set_tests_properties(cmd.ConfiguresWithoutArchives PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
