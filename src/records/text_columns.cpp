/*
 * Measures and cuts UTF-8 text by counting the bytes that start a character, without decoding or
 * validating it.
 */
#include "records/text_columns.h"

#include <algorithm>

namespace brevant::records {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026, one column

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

std::string TakeColumns(const std::string& text, std::size_t columns, bool fromEnd) {
  std::size_t seen = 0;
  if (!fromEnd) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      // Stops at the start of the first character past the wanted ones, so the last one kept has
      // its continuation bytes.
      if (!IsContinuation(text[i]) && seen++ == columns) break;
    }
    return text.substr(0, i);
  }
  std::size_t i = text.size();
  while (i > 0) {
    if (!IsContinuation(text[i - 1])) {
      if (seen == columns) break;
      ++seen;
    }
    --i;
  }
  return text.substr(i);
}

std::string Shortened(const std::string& text, std::size_t columns, bool keepEnd) {
  if (Columns(text) <= columns) return text;
  // Otherwise columns - 1 would wrap around to a huge count.
  if (columns == 0) return {};
  // The ellipsis takes one column: "ttyUSB0" in 4 becomes "tty…", or "…SB0" with keepEnd.
  return keepEnd ? kEllipsis + TakeColumns(text, columns - 1, true)
                 : TakeColumns(text, columns - 1, false) + kEllipsis;
}

}  // namespace brevant::records
