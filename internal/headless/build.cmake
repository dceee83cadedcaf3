if(TARGET tn_backend)
  tn_role(headless internal/headless/run.cpp)
  target_link_libraries(tn_headless PUBLIC tn_backend)
endif()
