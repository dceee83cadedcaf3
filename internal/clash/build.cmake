tn_role(clash
  internal/clash/config.cpp
  internal/clash/emit.cpp
  internal/clash/legacy.cpp
  internal/clash/template.cpp
  internal/clash/ruleset.cpp)
# The platform layer gives the text buffers their pages (platform/memory.h).
target_link_libraries(tn_clash PUBLIC tn_model tn_nodes tn_yaml tn_platform tn_base)
target_compile_definitions(tn_clash PRIVATE TN_CHECK_URL="${TN_CHECK_URL}")
include(internal/clash/legacy.cmake)     # the built-in rule text
include(internal/clash/templates.cmake)  # the four templates
