#include "cli/output/json_text.h"

#include <cstdio>

#include "cli/terminal/safe_text.h"
#include "settings/utf8_sequence.h"

namespace brevant::cli {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Valid UTF-8 only: a byte that starts no valid sequence (a file name in
    // another encoding) becomes U+FFFD, the replacement character.
    if (const std::size_t n = Utf8SequenceAt(text, i); n == 0) {
      out += "\\ufffd";
      continue;
    } else if (n > 1) {
      out.append(text.substr(i, n));
      i += n - 1;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace brevant::cli
