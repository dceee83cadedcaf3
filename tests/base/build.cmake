tn_tests(base tests/base/json_test.cpp tests/base/lenient_test.cpp tests/base/strings_test.cpp
               tests/base/redact_test.cpp tests/base/viewmap_test.cpp)
