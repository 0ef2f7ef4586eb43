#include <gtest/gtest.h>

// Placeholder until the support library has tests of its own.
TEST(Build, Links) { SUCCEED(); }
