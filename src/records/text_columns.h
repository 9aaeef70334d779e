#pragma once
// Text measured and cut in columns, one per UTF-8 character: how the
// station's screen and the dashboard's tiles fit a port name (and any other
// text) in the room they give it. Pure.

#include <cstddef>
#include <string>

namespace brevant::records {

// The columns `text` takes: one per UTF-8 character.
std::size_t Columns(const std::string& text);

// The bytes of the first (or, `fromEnd`, the last) `columns` characters of
// `text`; all of it when it is shorter.
std::string TakeColumns(const std::string& text, std::size_t columns, bool fromEnd = false);

// `text` in at most `columns` columns: as it is when it fits, else cut with
// an ellipsis ("…") at its end, or at its start when `keepEnd` (a port
// name, whose end tells ports apart).
std::string Shortened(const std::string& text, std::size_t columns, bool keepEnd = false);

}  // namespace brevant::records
