#include "cli/terminal/text_columns.h"

#include <algorithm>

namespace brevant::cli {
namespace {

constexpr std::size_t kLeastRoom = 10;  // an indent leaves at least this

}  // namespace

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
    return columns >= wanted + kLeastRoom ? wanted
                                          : (columns > kLeastRoom ? columns - kLeastRoom : 0);
  };
  std::vector<std::string> lines;
  std::string rest = text;
  do {
    const std::size_t spaces = lead(lines.empty() ? firstIndent : indent);
    const std::size_t room = columns - spaces;
    std::string piece = rest;
    if (Columns(rest) > room) {
      piece = records::TakeColumns(rest, room);
      // Break at the last space that fits, when the next character does
      // not already start a word.
      const bool atSpace = rest.size() > piece.size() && rest[piece.size()] == ' ';
      const std::size_t space = piece.rfind(' ');
      if (!atSpace && space != std::string::npos && space > 0) piece.resize(space);
    }
    rest.erase(0, piece.size());
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    lines.push_back(std::string(spaces, ' ') + piece);
  } while (!rest.empty());
  return lines;
}

}  // namespace brevant::cli
