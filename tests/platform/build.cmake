tn_tests(platform tests/platform/system_test.cpp tests/platform/files_test.cpp
          tests/platform/memory_test.cpp)
