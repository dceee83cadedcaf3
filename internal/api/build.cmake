tn_role(api
  internal/api/client.cpp
  internal/api/endpoints.cpp)
target_link_libraries(tn_api PUBLIC tn_http tn_model tn_base
                      PRIVATE fmt::fmt PkgConfig::UTF8PROC)
