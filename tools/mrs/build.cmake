# mrs-make and the project's own rule-set folder, written at build time into
# <build>/ruleset so that the program built beside it finds its rule sets.
add_library(tn_mrs STATIC tools/mrs/mrs.cpp)
target_include_directories(tn_mrs PUBLIC ${PROJECT_SOURCE_DIR}/tools/mrs)
tn_warnings(tn_mrs -Wpedantic)
target_link_libraries(tn_mrs PUBLIC tn_base PkgConfig::ZSTD)

add_executable(mrs-make tools/mrs/main.cpp)
tn_warnings(mrs-make -Wpedantic)
target_link_libraries(mrs-make PRIVATE tn_mrs tn_platform)

set(TN_RULESET_DIR ${PROJECT_BINARY_DIR}/ruleset)
set(_mrs_data ${PROJECT_SOURCE_DIR}/tools/mrs/data)
set(_ruleset_outputs)

# tn_ruleset_file(<file name> domain|ipcidr <list>...): one .mrs file from lists in data/.
function(tn_ruleset_file name behavior)
  set(inputs)
  foreach(list ${ARGN})
    list(APPEND inputs ${_mrs_data}/${list})
  endforeach()
  add_custom_command(
    OUTPUT ${TN_RULESET_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TN_RULESET_DIR}
    COMMAND mrs-make ${behavior} ${TN_RULESET_DIR}/${name} ${inputs}
    DEPENDS mrs-make ${inputs}
    COMMENT "Writing rule set ${name}"
    VERBATIM)
  set(_ruleset_outputs ${_ruleset_outputs} ${TN_RULESET_DIR}/${name} PARENT_SCOPE)
endfunction()

foreach(name private google apple icloud proxy direct reject win-update win-spy win-extra
             category-games@cn gfw tld-not-cn)
  tn_ruleset_file(${name}.mrs domain ${name}.list)
endforeach()
foreach(name lancidr cncidr telegramcidr)
  tn_ruleset_file(${name}.mrs ipcidr ${name}.list)
endforeach()
add_custom_command(
  OUTPUT ${TN_RULESET_DIR}/applications.yaml
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TN_RULESET_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${_mrs_data}/applications.yaml ${TN_RULESET_DIR}/applications.yaml
  DEPENDS ${_mrs_data}/applications.yaml
  VERBATIM)
list(APPEND _ruleset_outputs ${TN_RULESET_DIR}/applications.yaml)

add_custom_target(tn_ruleset ALL DEPENDS ${_ruleset_outputs})
