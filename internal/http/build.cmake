tn_role(http internal/http/common.cpp internal/http/road.cpp internal/http/transport_plain.cpp
             internal/http/transport_curl.cpp)
# libcurl is loaded at run time, on first need (transport_curl.cpp), and with it OpenSSL, whose
# functions handle the CA certificates; only their headers are needed here.
target_include_directories(tn_http PRIVATE
  $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:OpenSSL::SSL,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(tn_http PUBLIC tn_base Threads::Threads ${CMAKE_DL_LIBS} PRIVATE fmt::fmt)
if(WIN32)
  target_link_libraries(tn_http PRIVATE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
endif()
