tn_role(nodes internal/nodes/normalize.cpp)
target_link_libraries(tn_nodes PUBLIC tn_model tn_base)
