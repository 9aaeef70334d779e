#pragma once
// Text measured and fitted in terminal columns: one column per UTF-8
// character, the way the lines of the command line count them. Pure.

#include <cstddef>
#include <string>
#include <vector>

namespace brevant::cli {

// The columns `text` takes on a terminal: one per UTF-8 character.
std::size_t Columns(const std::string& text);

// `text` in at most `columns` columns: as it is when it fits, else cut with
// an ellipsis ("…") at its end, or at its start when `keepEnd`.
std::string Shortened(const std::string& text, std::size_t columns, bool keepEnd = false);

// `text` padded with spaces to `columns` columns (longer text stays whole).
std::string Padded(const std::string& text, std::size_t columns);

// `text` over as many lines as it needs, none wider than `columns`: broken
// at spaces where it can (a word longer than a line is split), the first
// line behind `firstIndent` spaces and the others behind `indent`. Nothing
// of the text is lost. An indent that leaves fewer than 10 columns shrinks.
std::vector<std::string> WrappedLines(const std::string& text, std::size_t columns,
                                      std::size_t firstIndent, std::size_t indent);

}  // namespace brevant::cli
