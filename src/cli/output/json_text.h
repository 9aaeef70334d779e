#pragma once
// Minimal JSON text helpers for the command line's reports.

#include <string>
#include <string_view>

namespace brevant::cli {

// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);

}  // namespace brevant::cli
