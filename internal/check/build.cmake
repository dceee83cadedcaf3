tn_role(check internal/check/check.cpp internal/check/events.cpp internal/check/scalar.cpp
        internal/check/ruleset.cpp internal/check/changes.cpp internal/check/previous.cpp)
target_link_libraries(tn_check PUBLIC tn_platform tn_model tn_base PRIVATE PkgConfig::YAML PkgConfig::ZSTD)
