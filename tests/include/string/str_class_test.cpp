#include <gtest/gtest.h>
#include "include/string/str_class.h"
TEST(Smoke, Builds) { StringA s("abc"); EXPECT_EQ(s.GetHash(), 0x006CF406B6071F5BULL); }
