/*
 * Applies the INI text functions to files: a read loads the text and looks up one value, a write
 * edits the loaded text in memory and then replaces the file as a whole.
 */
#include "settings/profile_string.h"

#include <system_error>

#include "settings/ini_text.h"
#include "settings/text_file.h"

namespace brevant {

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue) {
  const auto text = ReadTextFile(file);
  // A file that gave no text counts as empty, so the lookup ends in the default.
  return IniGetString(text ? *text : std::string_view{}, section, key, defaultValue);
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  // A missing file sets no error; an error means its existence is unknown.
  if (ec) return false;
  std::string text;
  if (exists) {
    auto read = ReadTextFile(file);
    if (!read) return false;  // never replace a file we could not read
    text = std::move(*read);
  }
  const auto updated = IniSetString(text, section, key, value);
  if (!updated) return false;
  // Nothing changed, so the file is not rewritten.
  if (exists && *updated == text) return true;
  return ReplaceTextFile(file, *updated);
}

}  // namespace brevant
