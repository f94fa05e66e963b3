// SPDX-License-Identifier: MIT
#pragma once
// Run-time helpers of the component library: exceptions and text-to-number conversions.
#include <stdexcept>
#include <string>

using String = std::string;

class Exception : public std::exception {
public:
  explicit Exception(String message) : Message(std::move(message)) {}
  const char *what() const noexcept override { return Message.c_str(); }
  String Message;
};

class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Decimal integer, optional sign, surrounding blanks allowed; 32-bit range.
// Raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(const String &text);

// Decimal real with optional fraction and exponent, always with a '.' whatever the
// process locale; the result keeps extended precision.
// Raises EConvertError "'<text>' is not a valid floating point value".
long double StrToFloat(const String &text);
