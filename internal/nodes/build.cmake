tn_role(nodes internal/nodes/normalize.cpp internal/nodes/name.cpp internal/nodes/filter.cpp)
# RE2 is linked from the system's shared library, as Debian ships it.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
target_link_libraries(tn_nodes PUBLIC tn_model tn_base PRIVATE PkgConfig::RE2)
