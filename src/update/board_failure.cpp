/*
 * Turns the failure table into the help's list of exit codes, filling lines word by word up to 80
 * columns and indenting continuations under the first word.
 */
#include "update/board_failure.h"

#include <cstddef>

namespace brevant {

std::string ExitCodesHelp() {
  constexpr std::size_t kWidth = 80;
  constexpr std::string_view kIndent = "       ";  // under the words, past "  130  "
  std::string text = "Exit codes:\n";
  for (const FailureRow& row : kFailures) {
    const std::string_view words = row.words;
    if (words.empty()) continue;
    std::string line = "  " + std::to_string(row.exitCode);
    // Pads the code to 7 characters: "  5" gains four spaces, "  130" two.
    line.resize(kIndent.size(), ' ');
    std::size_t at = 0;
    bool first = true;
    while (at < words.size()) {
      std::size_t end = words.find(' ', at);
      if (end == std::string_view::npos) end = words.size();
      const std::string_view word = words.substr(at, end - at);
      const bool fits = line.size() + (first ? 0 : 1) + word.size() <= kWidth;
      // The first word on a line goes in whatever its length, so an overlong one cannot stall the
      // loop.
      if (!first && !fits) {
        text += line + "\n";
        line = std::string(kIndent);
        first = true;
      }
      if (!first) line += ' ';
      line += word;
      first = false;
      at = end + 1;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace brevant
