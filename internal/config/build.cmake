tn_role(config
  internal/config/jsonread.cpp
  internal/config/settings.cpp
  internal/config/credentials.cpp)
target_link_libraries(tn_config PUBLIC tn_platform tn_base)

# Deployment settings become C string literals; backslashes and quotes are escaped.
function(tn_config_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
tn_config_literal(_tn_base_url "${TN_DEFAULT_BASE_URL}")
tn_config_literal(_tn_client_id "${TN_DEFAULT_CLIENT_ID}")
tn_config_literal(_tn_client_secret "${TN_DEFAULT_CLIENT_SECRET}")
target_compile_definitions(tn_config PRIVATE
  "TN_DEFAULT_BASE_URL=${_tn_base_url}"
  "TN_DEFAULT_CLIENT_ID=${_tn_client_id}"
  "TN_DEFAULT_CLIENT_SECRET=${_tn_client_secret}")
