// SPDX-License-Identifier: MIT
#include "platform/vcl/SysUtils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

// Converts text to an int or a long double and throws EConvertError for anything it does not
// accept. Both converters trim spaces and tabs, check the whole string against a small grammar and
// only then call the C library, which leaves the range to be checked. Reals are read in the C
// locale, so the decimal separator is a dot whatever the process locale.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Trims blanks and checks the characters against the accepted grammar, so that
// strtol/strtold never see forms we do not want (hex, inf, nan, leading '+' twice).
String Trim(const String &text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b]))
    ++b;
  while (e > b && IsBlank(text[e - 1]))
    --e;
  return text.substr(b, e - b);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIntegerSyntax(const String &s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Rejects empty text and a lone sign.
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!IsDigit(s[i])) return false;
  return true;
}

bool IsRealSyntax(const String &s) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && IsDigit(s[i]))
    ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i]))
      ++i, ++digits;
  }
  // One digit on either side of the dot is enough: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i]))
      ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

} // namespace

int StrToInt(const String &text) {
  const String s = Trim(text);
  if (IsIntegerSyntax(s)) {
    // strtoll sets errno on overflow but never clears it. A value such as 3000000000 fits long
    // long and is stopped by the int range instead.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno == 0 && *end == '\0' && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
  }
  throw EConvertError("'" + text + "' is not a valid integer value");
}

long double StrToFloat(const String &text) {
  const String s = Trim(text);
  if (IsRealSyntax(s)) {
    char *end = nullptr;
    const long double v = strtold_l(s.c_str(), &end, CLocale());
    // Overflow comes back as infinity and is refused here.
    if (*end == '\0' && std::isfinite(v)) return v;
  }
  throw EConvertError("'" + text + "' is not a valid floating point value");
}
