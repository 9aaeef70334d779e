/*
 * Copies text one UTF-8 sequence at a time and writes what a terminal could act on, or what does
 * not decode, as \xHH escapes.
 */
#include "cli/terminal/safe_text.h"

#include <cstdio>

#include "settings/utf8_sequence.h"

namespace brevant::cli {

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(b));
    out += buf;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8SequenceAt(text, i);
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (n == 0) {
      // Only one byte is escaped and skipped, so a valid character right after a broken sequence
      // is still found.
      escape(b0);
      ++i;
    } else if (n == 1 && (b0 < 0x20 || b0 == 0x7F)) {
      escape(b0);
      ++i;
    } else if (n == 2 && b0 == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F: the C1 controls, CSI among them.
      escape(b0);
      escape(static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace brevant::cli
