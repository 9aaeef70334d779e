#pragma once
// Text from outside (a device's execute text, a file name, an option, a
// cause) as the page shows it, before any HTML or JSON escaping: valid UTF-8,
// with every byte that is no UTF-8 replaced by U+FFFD and every control
// character written out as \xNN (an escape sequence shows as "\x1b[31m",
// never acts). Pure.

#include <cstddef>
#include <string>
#include <string_view>

namespace brevant::dashboard {

// The columns a tile gives its port name: a longer one loses its start
// behind an ellipsis, as the station's screen shortens it.
inline constexpr std::size_t kTilePortColumns = 24;

std::string ShownText(std::string_view bytes);

// A port's name as a tile shows it: ShownText, in at most kTilePortColumns
// columns, its end kept (the whole name stays in `port`, the tile's title).
std::string ShownPort(std::string_view port);

// ShownText, then escaped for HTML text and attribute values: & < > " '.
std::string HtmlText(std::string_view bytes);

// ShownText as a JSON string literal, quotes included.
std::string JsonText(std::string_view bytes);

}  // namespace brevant::dashboard
