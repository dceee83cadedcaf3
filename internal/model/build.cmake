tn_role(model internal/model/types.cpp)
target_link_libraries(tn_model PUBLIC tn_base)
