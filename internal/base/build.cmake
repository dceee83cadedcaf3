tn_role(base
  internal/base/error.cpp
  internal/base/json.cpp
  internal/base/lenient.cpp
  internal/base/redact.cpp
  internal/base/strings.cpp)
target_link_libraries(tn_base PUBLIC fmt::fmt PRIVATE PkgConfig::UTF8PROC)
