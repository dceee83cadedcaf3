# Every shared library the program names is mapped, relocated and bound at each start, before
# main runs, and a one-shot export pays that cost every time. The libraries for which Debian
# also ships an archive are linked in instead.
# Sanitizer and fuzz builds keep shared libraries (and the system allocator): the sanitizers
# replace the allocator and expect to see every library.
#
#   TN_STATIC_DEPS=ON (the default)  libyaml, libsodium, utf8proc, ncursesw/tinfo, fmt and, in
#                                    the program, jemalloc, libstdc++ and libgcc go in as archives
#   TN_STATIC_DEPS=OFF               everything from the shared libraries (a packager's choice)
#
# libcurl, which alone brings about thirty libraries, is not linked at all: the transport
# loads it when a request first needs it (internal/http). Its archive would need ldap, krb5,
# rtmp, ssh2, psl and nghttp2, of which Debian has no archives.
option(TN_STATIC_DEPS "Link the libraries that have static archives into the program" ON)
if(TN_STATIC_DEPS AND NOT TN_SANITIZE AND NOT TN_FUZZ)
  set(TN_LINK_ARCHIVES ON)
else()
  set(TN_LINK_ARCHIVES OFF)
endif()

# tn_use_archives(<imported target> <archive file>... [LIBS <more link items>...]): with
# TN_LINK_ARCHIVES, the imported target links the archives (and the further items they need)
# in place of its shared libraries. Debian's -dev packages of these libraries ship the
# archives, so a missing one stops the configuration (TN_STATIC_DEPS=OFF does without).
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
