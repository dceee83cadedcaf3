tn_role(http internal/http/common.cpp internal/http/transport_curl.cpp)
target_link_libraries(tn_http PUBLIC tn_base Threads::Threads PRIVATE CURL::libcurl fmt::fmt)
