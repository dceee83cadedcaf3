tn_role(headless internal/headless/run.cpp)
target_link_libraries(tn_headless PUBLIC tn_backend)
