#include "text/strings.h"

#include <gtest/gtest.h>

TEST(ShortString, CutsAtCapacityAndComparesBytewise) {
  ShortString<5> s("abcdefg");
  EXPECT_EQ(s.View(), "abcde");
  s.Append("xyz");
  EXPECT_EQ(s.Length(), 5u);
  ShortString<255> a("AB"), b("ABC"), hi("\x80");
  EXPECT_LT(a, b);             // a prefix is the smaller one
  EXPECT_LT(ShortString<9>("Z"), hi);  // bytes compare unsigned
  EXPECT_EQ(a, std::string_view("AB"));
}

TEST(Strings, Numbers) {
  EXPECT_EQ(LongToStr(-2147483647 - 1).View(), "-2147483648");
  EXPECT_EQ(LongToStrWidth(-5, 3).View(), " -5");
  EXPECT_EQ(LongToStrWidth(12345, 3).View(), "12345");
}
