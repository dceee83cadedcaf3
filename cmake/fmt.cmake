# fmt::fmt. With TN_LINK_ARCHIVES (cmake/static.cmake) the library's own implementation
# header is compiled once into a static library of ours: Debian ships fmt only as a shared
# library, and libfmt.so would also bring back the shared libstdc++ that the program otherwise
# links in. cmake/fmt_impl.cpp instantiates what fmt 9's headers declare (Debian 12 has 9.1).
if(TN_LINK_ARCHIVES)
  find_path(TN_FMT_INCLUDE_DIR fmt/format-inl.h REQUIRED)
  file(STRINGS "${TN_FMT_INCLUDE_DIR}/fmt/core.h" _tn_fmt_line
       REGEX "^#[ \t]*define[ \t]+FMT_VERSION[ \t]+[0-9]+")
  string(REGEX MATCH "[0-9]+$" _tn_fmt_version "${_tn_fmt_line}")
  if(NOT _tn_fmt_version MATCHES "^9[0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "fmt ${_tn_fmt_version} in ${TN_FMT_INCLUDE_DIR}: cmake/fmt_impl.cpp "
                        "compiles fmt 9; configure with -DTN_STATIC_DEPS=OFF to link libfmt.so")
  endif()
  add_library(tn_fmt STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt_impl.cpp)
  target_include_directories(tn_fmt SYSTEM PUBLIC ${TN_FMT_INCLUDE_DIR})
  add_library(fmt::fmt ALIAS tn_fmt)
else()
  find_package(fmt REQUIRED)
endif()
