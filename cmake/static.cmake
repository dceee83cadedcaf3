# Which libraries go into the program as archives. By default every library is found through
# pkg-config or CMake's find modules and linked as the shared library it is installed as: the
# build a distribution's packager makes, and the one the tests run.
#
#   TN_STATIC_DEPS=OFF (the default)  everything from the shared libraries
#   TN_STATIC_DEPS=ON                 libyaml, libsodium, utf8proc, ncursesw/tinfo, fmt and, in
#                                     the program, jemalloc, libstdc++ and libgcc go in as
#                                     archives (the "release-static" preset)
#
# The static build links the same sources. It saves the start-up work of mapping, relocating
# and binding those shared libraries, which a one-shot export pays every time, and it needs
# the archives that Debian's -dev packages ship; many distributions ship only the shared
# libraries. Sanitizer and fuzz builds always keep shared libraries (and the system
# allocator): the sanitizers replace the allocator and expect to see every library.
option(TN_STATIC_DEPS "Link the libraries that have static archives into the program" OFF)
if(TN_STATIC_DEPS AND NOT TN_SANITIZE AND NOT TN_FUZZ)
  set(TN_LINK_ARCHIVES ON)
else()
  set(TN_LINK_ARCHIVES OFF)
endif()

# tn_use_archives(<imported target> <archive file>... [LIBS <more link items>...]): with
# TN_LINK_ARCHIVES, the imported target links the archives (and the further items they need)
# in place of its shared libraries; a missing archive stops the configuration. Without it,
# nothing changes.
function(tn_use_archives target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS")
  if(NOT TN_LINK_ARCHIVES)
    return()
  endif()
  set(paths "")
  foreach(file ${arg_UNPARSED_ARGUMENTS})
    string(MAKE_C_IDENTIFIER "TN_ARCHIVE_${file}" var)
    find_library(${var} NAMES ${file} REQUIRED)
    list(APPEND paths "${${var}}")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${paths};${arg_LIBS}"
                                             INTERFACE_LINK_OPTIONS ""
                                             INTERFACE_LINK_DIRECTORIES "")
endfunction()
