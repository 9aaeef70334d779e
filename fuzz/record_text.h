#pragma once
// What the fuzz targets of the text record formats (Intel HEX, S-records)
// share: a hex digit's value, and a text with every line that looks like a
// record given the checksum it calls for, so that whole files of valid
// records, which random bytes seldom are, get compared too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevant::fuzz {

inline int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each line (spaces, tabs and a CR at its end left out) for which
// `looksLikeRecord(line)` holds and whose characters after the first are all
// hex digits gets `checksum(line)` as its last two digits.
template <class LooksLikeRecord, class Checksum>
std::string WithChecksumsMended(std::string text, LooksLikeRecord looksLikeRecord,
                                Checksum checksum) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t last = end;
    while (last > start &&
           (text[last - 1] == '\r' || text[last - 1] == ' ' || text[last - 1] == '\t')) {
      --last;
    }
    const std::string_view line(text.data() + start, last - start);
    bool record = looksLikeRecord(line);
    for (std::size_t i = 1; record && i < line.size(); ++i) record = Digit(line[i]) >= 0;
    if (record) {
      const std::uint8_t check = checksum(line);
      text[last - 2] = kDigits[check >> 4];
      text[last - 1] = kDigits[check & 0x0F];
    }
    start = end + 1;
  }
  return text;
}

}  // namespace brevant::fuzz
