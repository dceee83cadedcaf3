tn_role(http internal/http/transport_curl.cpp)
# OpenSSL: the CA certificates are parsed once and handed to each TLS context libcurl makes
# (transport_curl.cpp); it is the library libcurl itself loads, so no further one is mapped.
target_link_libraries(tn_http PUBLIC tn_base CURL::libcurl Threads::Threads
                              PRIVATE fmt::fmt OpenSSL::SSL OpenSSL::Crypto)
