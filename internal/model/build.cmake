tn_role(model internal/model/types.cpp internal/model/cipher.cpp)
target_link_libraries(tn_model PUBLIC tn_base)
