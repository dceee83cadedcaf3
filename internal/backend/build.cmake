tn_role(backend
  internal/backend/service.cpp
  internal/backend/fetch.cpp
  internal/backend/export.cpp
  internal/backend/preflight.cpp)
target_link_libraries(tn_backend PUBLIC tn_config tn_model tn_api tn_auth tn_nodes tn_clash tn_export
                                        tn_base Threads::Threads)
