# fmt::fmt. With TN_LINK_ARCHIVES (cmake/static.cmake) and fmt 9 headers, the library's own
# implementation header is compiled once into a static library of ours (Debian ships fmt
# only as a shared library, and libfmt.so would also bring in the shared libstdc++ that the
# program otherwise links statically). Anything else uses the installed package.
set(_tn_fmt_version 0)
if(TN_LINK_ARCHIVES)
  find_path(TN_FMT_INCLUDE_DIR fmt/format-inl.h)
  if(TN_FMT_INCLUDE_DIR AND EXISTS "${TN_FMT_INCLUDE_DIR}/fmt/core.h")
    file(STRINGS "${TN_FMT_INCLUDE_DIR}/fmt/core.h" _tn_fmt_line
         REGEX "^#[ \t]*define[ \t]+FMT_VERSION[ \t]+[0-9]+")
    string(REGEX MATCH "[0-9]+$" _tn_fmt_version "${_tn_fmt_line}")
  endif()
endif()
if(_tn_fmt_version GREATER_EQUAL 90000 AND _tn_fmt_version LESS 100000)
  add_library(tn_fmt STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt_impl.cpp)
  target_include_directories(tn_fmt SYSTEM PUBLIC ${TN_FMT_INCLUDE_DIR})
  add_library(fmt::fmt ALIAS tn_fmt)
else()
  find_package(fmt REQUIRED)
endif()
