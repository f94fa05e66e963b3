// SPDX-License-Identifier: MIT
#include <clocale>
#include <gtest/gtest.h>
#include <string>

#include "platform/vcl/SysUtils.h"

TEST(StrToInt, AcceptsPlainDecimalIntegers) {
  struct Case {
    const char *text;
    int value;
  };
  // INT_MIN is written as a difference because 2147483648 does not fit in an int. Blanks around
  // the number are accepted, and leading zeros do not make it octal.
  for (auto c : {Case{"15", 15}, Case{"0", 0}, Case{"-5", -5}, Case{"+7", 7}, Case{" 255 ", 255},
                 Case{"2147483647", 2147483647}, Case{"-2147483648", -2147483647 - 1}, Case{"007", 7}})
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsOtherTextQuotingIt) {
  // The two long numbers lie one past either end of the int range.
  for (const char *text : {"", " ", "abc", "1.5", "2147483648", "-2147483649", "0x10", "1 2", "--1", "15a"}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError &e) {
      EXPECT_EQ(e.Message, std::string("'") + text + "' is not a valid integer value");
    }
  }
}

TEST(StrToFloat, KeepsExtendedPrecision) {
  // The bound 0.35 must be the extended value nearest 0.35, not the double widened.
  EXPECT_EQ(StrToFloat("0.35"), 0.35L);
  // This needs a long double wider than double; parsing through double would yield the right-hand
  // value.
  EXPECT_NE(StrToFloat("0.35"), static_cast<long double>(0.35));
  EXPECT_EQ(StrToFloat("0.57"), 0.57L);
  EXPECT_EQ(StrToFloat("-1e3"), -1000.0L);
  EXPECT_EQ(StrToFloat(".5"), 0.5L);
  EXPECT_EQ(StrToFloat("2."), 2.0L);
  EXPECT_EQ(StrToFloat(" 1 "), 1.0L);
}

TEST(StrToFloat, RejectsOtherTextQuotingIt) {
  for (const char *text : {"", ".", "abc", "0,35", "inf", "nan", "0x1p3", "1e", "1e999999", "1.2.3"}) {
    try {
      StrToFloat(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError &e) {
      EXPECT_EQ(e.Message, std::string("'") + text + "' is not a valid floating point value");
    }
  }
}

TEST(StrToFloat, IgnoresTheProcessLocale) {
  // setlocale returns null when the locale is not installed. The German one has a decimal comma;
  // the fallback does not, so there the checks show less.
  const char *set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!set) set = std::setlocale(LC_NUMERIC, "C.UTF-8");
  EXPECT_EQ(StrToFloat("0.35"), 0.35L);
  EXPECT_THROW(StrToFloat("0,35"), EConvertError);
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
}
