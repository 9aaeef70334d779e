/*
 * Turns the characters of one field into a number, with a shortcut for two plain digits and a
 * slower path that takes blanks, sign, prefix and digits in that order; malformed input gives a
 * number too, never an error.
 */
#include "image/hex_field.h"

namespace brevant {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::uint32_t ParseHexField(const char* chars, int count) {
  // The common case: a two-digit field.
  if (count == 2) {
    const int high = HexDigitValue(chars[0]);
    const int low = HexDigitValue(chars[1]);
    // When either character is no digit, as in "-5", the slower path below decides.
    if (high >= 0 && low >= 0) return static_cast<std::uint32_t>(high * 16 + low);
  }
  int i = 0;
  while (i < count && IsSpace(chars[i])) ++i;
  bool negative = false;
  if (i < count && (chars[i] == '+' || chars[i] == '-')) {
    negative = chars[i] == '-';
    ++i;
  }
  // "0x" counts as a prefix only when a hexadecimal digit follows it;
  // otherwise the '0' alone is the number.
  if (i + 2 < count && chars[i] == '0' && (chars[i + 1] == 'x' || chars[i + 1] == 'X') &&
      HexDigitValue(chars[i + 2]) >= 0) {
    i += 2;
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < count; ++i) {
    const int digit = HexDigitValue(chars[i]);
    if (digit < 0) break;
    magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
    // Clamping at each step keeps the 64-bit value from wrapping however many digits follow, and
    // the flag remembers that it happened.
    if (magnitude > 0xFFFFFFFFu) {
      overflow = true;
      magnitude = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto value = static_cast<std::uint32_t>(magnitude);
  // "-5" gives 0 - 5 = 0xFFFFFFFB.
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

}  // namespace brevant
