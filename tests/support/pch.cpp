// Compiles the precompiled GoogleTest headers of tn_test_pch; the tests reuse them.
