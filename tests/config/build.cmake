tn_tests(config tests/config/settings_test.cpp tests/config/credentials_test.cpp)
