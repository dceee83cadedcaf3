tn_role(http internal/http/transport_curl.cpp)
target_link_libraries(tn_http PUBLIC tn_base CURL::libcurl Threads::Threads PRIVATE fmt::fmt)
