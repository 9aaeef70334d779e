#pragma once
// Reading and writing one value of a profile (INI) file, each call opening
// and closing the file. The format is described in ini_text.h.

#include <filesystem>
#include <string>
#include <string_view>

namespace brevant {

// The value of `key` in `section` of the file (at most 259 characters);
// `defaultValue` when the file, the section or the key is missing.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue);

// Sets `key` in `section` to `value`, creating the file, the section and the
// key as needed and keeping every other line. False when the names or the
// value cannot be stored, or the file cannot be read or replaced; the file
// is then unchanged.
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

}  // namespace brevant
