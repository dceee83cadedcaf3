tn_role(auth internal/auth/auth.cpp)
# The login client talks through the transport of the api role.
target_link_libraries(tn_auth PUBLIC tn_api tn_base PRIVATE fmt::fmt)
