tn_role(auth internal/auth/auth.cpp)
target_link_libraries(tn_auth PUBLIC tn_http tn_base PRIVATE fmt::fmt)
