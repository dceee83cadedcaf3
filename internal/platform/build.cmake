if(WIN32)
  tn_role(platform internal/platform/system.cpp internal/platform/base64.cpp
          internal/platform/system_win32.cpp
          internal/platform/files_win32.cpp
          internal/platform/signals_win32.cpp
          internal/platform/memory_win32.cpp)
  target_link_libraries(tn_platform PUBLIC tn_base PRIVATE crypt32 shell32)
else()
  tn_role(platform internal/platform/system.cpp internal/platform/base64.cpp
          internal/platform/system_posix.cpp
          internal/platform/files_posix.cpp
          internal/platform/signals_posix.cpp
          internal/platform/memory_posix.cpp)
  target_link_libraries(tn_platform PUBLIC tn_base Threads::Threads PRIVATE PkgConfig::SODIUM)
endif()
