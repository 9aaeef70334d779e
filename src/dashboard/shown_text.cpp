/*
 * Turns arbitrary bytes into text that a page can hold. ShownText walks its input one UTF-8
 * character at a time, with Utf8Length deciding how far each step goes. The HTML and JSON escapers
 * and the port shortener all start from its result, so they meet valid UTF-8 with the control
 * characters already spelled out.
 */
#include "dashboard/shown_text.h"

#include <cstdint>
#include <cstdio>

#include "records/text_columns.h"

namespace brevant::dashboard {
namespace {

// The length of the UTF-8 character at `i` (1 to 4), or 0 when the bytes
// there are no UTF-8 (overlong forms and surrogates included).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b = byte(i);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if ((b & 0xE0) == 0xC0) {
    n = 2, min = 0x80, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = b & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is invalid. This has to come before the loop, which
  // reads up to s[i + n - 1].
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The bytes E0 80 AF decode to 0x2F, below the 0x800 that three bytes must reach, so they are
  // refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string ShownPort(std::string_view port) {
  // Shortened last, because escaping widens the text: one ESC byte becomes the four columns of
  // "\x1b".
  return records::Shortened(ShownText(port), kTilePortColumns, true);
}

std::string ShownText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8Length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is skipped, so good text after a broken character survives: E2 82 41 gives
      // two U+FFFD and then "A".
      ++i;
      continue;
    }
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (n == 1 && (b < 0x20 || b == 0x7F)) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else if (n == 2 && b == 0xC2 && static_cast<std::uint8_t>(s[i + 1]) < 0xA0) {
      // The C1 controls (U+0080 to U+009F) act like escapes on some screens.
      char hex[7];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<std::uint8_t>(s[i + 1]));
      out += hex;
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string HtmlText(std::string_view bytes) {
  const std::string shown = ShownText(bytes);
  std::string out;
  out.reserve(shown.size());
  for (char c : shown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string JsonText(std::string_view bytes) {
  const std::string shown = ShownText(bytes);
  std::string out = "\"";
  for (char c : shown) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      // This also doubles the backslashes ShownText wrote, so a parser gives back the visible
      // "\x1b" and not a control character.
      case '\\':
        out += "\\\\";
        break;
      case '<':
        // Never "</script>" or "<!--" in a JSON text, wherever it is put.
        out += "\\u003c";
        break;
      default:
        out += c;  // ShownText left no control character
    }
  }
  out += '"';
  return out;
}

}  // namespace brevant::dashboard
