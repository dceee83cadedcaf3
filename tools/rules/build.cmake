# The built-in rules' section of an inline configuration and its events, made at build time
# by tn-bake-rules and compiled into the export (internal/backend/export.cpp).
add_executable(tn-bake-rules tools/rules/bake.cpp)
tn_warnings(tn-bake-rules -Wpedantic)
target_link_libraries(tn-bake-rules PRIVATE tn_clash tn_check)

set(_baked ${PROJECT_BINARY_DIR}/baked)
add_custom_command(
  OUTPUT ${_baked}/legacy_rules.yaml ${_baked}/legacy_rules.events
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_baked}
  COMMAND tn-bake-rules ${_baked}/legacy_rules.yaml ${_baked}/legacy_rules.events
  DEPENDS tn-bake-rules
  COMMENT "Baking the built-in rules"
  VERBATIM)
tn_embed(tn_backend baked_rules_section ${_baked}/legacy_rules.yaml)
tn_embed(tn_backend baked_rules_events ${_baked}/legacy_rules.events)
