#pragma once
// Text measured and fitted in terminal columns: one column per UTF-8
// character, the way the lines of the command line count them (Columns and
// Shortened are the records' own, which the dashboard's tiles share). Pure.

#include <cstddef>
#include <string>
#include <vector>

#include "records/text_columns.h"

namespace brevant::cli {

using records::Columns;
using records::Shortened;

// `text` padded with spaces to `columns` columns (longer text stays whole).
std::string Padded(const std::string& text, std::size_t columns);

// `text` over as many lines as it needs, none wider than `columns`: broken
// at spaces where it can (a word longer than a line is split), the first
// line behind `firstIndent` spaces and the others behind `indent`. Nothing
// of the text is lost. An indent that leaves fewer than 10 columns shrinks.
std::vector<std::string> WrappedLines(const std::string& text, std::size_t columns,
                                      std::size_t firstIndent, std::size_t indent);

}  // namespace brevant::cli
