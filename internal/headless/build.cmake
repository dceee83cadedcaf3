tn_role(headless internal/headless/run.cpp internal/headless/hints.cpp)
target_link_libraries(tn_headless PUBLIC tn_backend)
