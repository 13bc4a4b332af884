#include <gtest/gtest.h>
TEST(Drives, Placeholder) {}
