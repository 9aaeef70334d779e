#pragma once
// Conversions between file system paths and the UTF-8 texts the settings
// file and the window use (a plain std::string path would be taken in the
// system's narrow code page on some platforms).

#include <filesystem>
#include <string>
#include <string_view>

namespace brevant {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace brevant
