tn_role(yaml internal/yaml/parser.cpp internal/yaml/emitter.cpp)
target_link_libraries(tn_yaml PUBLIC tn_base PkgConfig::YAML)
