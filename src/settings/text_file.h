#pragma once
// Whole-file text access for the settings file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevant {

// The file's bytes; nullopt when it is missing or cannot be read.
std::optional<std::string> ReadTextFile(const std::filesystem::path& path);

// Replaces the file's content with `text`, or creates the file. The text is
// written to a temporary file beside it, which is then renamed over the old
// one: on any failure the old file stays as it was. True on success.
bool ReplaceTextFile(const std::filesystem::path& path, std::string_view text);

}  // namespace brevant
