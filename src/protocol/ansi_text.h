#pragma once
// Conversion of the device's 8-bit texts (Windows-1252 code page) to UTF-8.

#include <string>
#include <string_view>

namespace brevant {

std::string AnsiToUtf8(std::string_view ansi);

}  // namespace brevant
