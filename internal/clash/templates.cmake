# The four built-in templates, compiled into tn_clash.
tn_embed(tn_clash clash_ss_smart internal/clash/templates/Clash_ss_smart.yaml)
tn_embed(tn_clash clash_ss_smart_lite internal/clash/templates/Clash_ss_smart_lite.yaml)
tn_embed(tn_clash clash_tls_smart internal/clash/templates/Clash_tls_smart.yaml)
tn_embed(tn_clash clash_tls_smart_lite internal/clash/templates/Clash_tls_smart_lite.yaml)
