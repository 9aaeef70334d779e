#pragma once
// Conversion of one fixed-width field of an Intel HEX record.

#include <cstdint>

namespace brevant {

// Converts exactly `count` characters at `chars` as an unsigned hexadecimal
// number. Leading white space is skipped, then an optional '+' or '-', then
// an optional 0x / 0X prefix; conversion stops at the first character that
// is not a hexadecimal digit (or after `count` characters). A field without a
// leading digit gives 0. '-' negates the result modulo 2^32. A magnitude
// above 0xFFFFFFFF gives 0xFFFFFFFF. Reads no character past chars[count-1];
// a count of 0 or less gives 0.
std::uint32_t ParseHexField(const char* chars, int count);

}  // namespace brevant
