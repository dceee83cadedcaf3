# libFuzzer targets (-DTN_FUZZ=ON, clang 16 or newer; scripts/fuzz builds and runs them).
# tn_fuzz(<name> <source> <libraries>...) makes fuzz_<name>; its seed corpus is
# fuzz/corpus/<name>/, and every input that once broke it is kept there too.
set(TN_FUZZ_TARGETS)
function(tn_fuzz name source)
  add_executable(fuzz_${name} ${source})
  tn_warnings(fuzz_${name})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set(TN_FUZZ_TARGETS ${TN_FUZZ_TARGETS} fuzz_${name} PARENT_SCOPE)
endfunction()

tn_fuzz(nodes fuzz/nodes_fuzz.cpp tn_api tn_nodes tn_clash)
tn_fuzz(config fuzz/config_fuzz.cpp tn_config tn_platform)
tn_fuzz(yaml fuzz/yaml_fuzz.cpp tn_export tn_clash tn_yaml)
tn_fuzz(template fuzz/template_fuzz.cpp tn_clash tn_export)
tn_fuzz(options fuzz/options_fuzz.cpp tn_cmd)
# The --check option gets its target here when it lands:
#   tn_fuzz(check fuzz/check_fuzz.cpp tn_cmd)
# and "check" joins the list of targets in scripts/fuzz.

add_custom_target(fuzz DEPENDS ${TN_FUZZ_TARGETS})
