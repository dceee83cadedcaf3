tn_role(api
  internal/api/transport_curl.cpp
  internal/api/client.cpp
  internal/api/endpoints.cpp)
target_link_libraries(tn_api PUBLIC tn_model tn_base CURL::libcurl Threads::Threads
                      PRIVATE fmt::fmt PkgConfig::UTF8PROC)
