# The four built-in templates, compiled into tn_clash.
tn_embed(tn_clash clash_ss_smart internal/clash/templates/Clash_ss_smart.yaml)
tn_embed(tn_clash clash_ss_smart_lite internal/clash/templates/Clash_ss_smart_lite.yaml)
tn_embed(tn_clash clash_tls_smart internal/clash/templates/Clash_tls_smart.yaml)
tn_embed(tn_clash clash_tls_smart_lite internal/clash/templates/Clash_tls_smart_lite.yaml)
# The rule-set search asks the platform layer for the program's path and data folder.
if(TARGET tn_platform)
  target_link_libraries(tn_clash PUBLIC tn_platform)
endif()
