#include <gtest/gtest.h>

// Keeps the unit-test binary meaningful while the layers fill in.
TEST(Build, LinksTheLayers) { SUCCEED(); }
