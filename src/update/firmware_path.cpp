/*
 * Answers two questions about a path given as UTF-8 text: whether it names something loadable on
 * disk, and whether two spellings are the same apart from case.
 */
#include "update/firmware_path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "settings/utf8_path.h"

namespace brevant {

bool NamesExistingFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // Links are followed, so a link to a directory is refused; errors give false, not an exception.
  const auto st = std::filesystem::status(PathFromUtf8(path), ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, hence the cast.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace brevant
