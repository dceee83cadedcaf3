tn_role(export internal/export/yaml.cpp internal/export/ruleset.cpp)
target_link_libraries(tn_export PUBLIC tn_clash tn_check tn_yaml tn_platform tn_base)
