/*
 * Measures and fits text by counting the bytes that start a UTF-8 character, that is, those that
 * are not continuation bytes. Columns and Take share that test, and shortening, padding and
 * wrapping are built on them.
 */
#include "cli/terminal/text_columns.h"

#include <algorithm>

namespace brevant::cli {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026, one column
constexpr std::size_t kLeastRoom = 10;             // an indent leaves at least this

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The bytes of the first (or last) `columns` characters of `text`.
std::string Take(const std::string& text, std::size_t columns, bool fromEnd) {
  std::size_t seen = 0;
  if (!fromEnd) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      // Stops at the start of the character after the last one wanted, so the continuation bytes
      // of the last one are kept.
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

}  // namespace

std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

std::string Shortened(const std::string& text, std::size_t columns, bool keepEnd) {
  if (Columns(text) <= columns) return text;
  // There is no room even for the ellipsis, and columns - 1 below would wrap around.
  if (columns == 0) return {};
  return keepEnd ? kEllipsis + Take(text, columns - 1, true)
                 : Take(text, columns - 1, false) + kEllipsis;
}

std::string Padded(const std::string& text, std::size_t columns) {
  std::string out = text;
  const std::size_t used = Columns(out);
  if (used < columns) out.append(columns - used, ' ');
  return out;
}

std::vector<std::string> WrappedLines(const std::string& text, std::size_t columns,
                                      std::size_t firstIndent, std::size_t indent) {
  columns = std::max<std::size_t>(columns, 1);
  const auto lead = [columns](std::size_t wanted) {
    // With 14 columns a wanted indent of 6 shrinks to 4, which leaves 10; with 10 columns or fewer
    // there is no indent.
    return columns >= wanted + kLeastRoom ? wanted
                                          : (columns > kLeastRoom ? columns - kLeastRoom : 0);
  };
  std::vector<std::string> lines;
  std::string rest = text;
  // Runs at least once, so empty text still gives one line.
  do {
    const std::size_t spaces = lead(lines.empty() ? firstIndent : indent);
    const std::size_t room = columns - spaces;
    std::string piece = rest;
    if (Columns(rest) > room) {
      piece = Take(rest, room, false);
      // Break at the last space that fits, when the next character does
      // not already start a word.
      const bool atSpace = rest.size() > piece.size() && rest[piece.size()] == ' ';
      const std::size_t space = piece.rfind(' ');
      // In 11 columns "flash the board" is first cut to "flash the b", then back to "flash the". A
      // space at position 0 is no break, since the piece would be left empty.
      if (!atSpace && space != std::string::npos && space > 0) piece.resize(space);
    }
    // Must come before the trimming, because the untrimmed length tells how much of rest was used.
    rest.erase(0, piece.size());
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    lines.push_back(std::string(spaces, ' ') + piece);
  } while (!rest.empty());
  return lines;
}

}  // namespace brevant::cli
