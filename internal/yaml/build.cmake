tn_role(yaml internal/yaml/parser.cpp)
target_link_libraries(tn_yaml PUBLIC tn_base PkgConfig::YAML)
