# Sources of the Clash role come from several files; list each only once it exists.
set(_clash_sources)
foreach(f config.cpp emit.cpp legacy.cpp template.cpp ruleset.cpp)
  if(EXISTS ${PROJECT_SOURCE_DIR}/internal/clash/${f})
    list(APPEND _clash_sources internal/clash/${f})
  endif()
endforeach()
if(NOT _clash_sources)
  return()
endif()
tn_role(clash ${_clash_sources})
target_link_libraries(tn_clash PUBLIC tn_model tn_yaml tn_platform tn_base)
target_compile_definitions(tn_clash PRIVATE TN_CHECK_URL="${TN_CHECK_URL}")
include(internal/clash/legacy.cmake OPTIONAL)     # the built-in rule text
include(internal/clash/templates.cmake OPTIONAL)  # the four templates
