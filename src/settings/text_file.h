#pragma once
// Whole-file text access for the settings file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevant {

// A settings file larger than this is not ours: it reads as missing, and
// so is never rewritten.
inline constexpr std::uintmax_t kMaxTextFileBytes = 1024 * 1024;

// The file's bytes; nullopt when it is missing, cannot be read, or is larger
// than kMaxTextFileBytes.
std::optional<std::string> ReadTextFile(const std::filesystem::path& path);

// Replaces the file's content with `text`, or creates the file. A symbolic
// link is followed: the file it leads to is replaced and the link stays. The
// text is written to a temporary file beside that file, which is then
// renamed over it: on any failure the old file stays as it was. A file
// without any write permission bit is read-only, for every user: it is left
// as it is. True on success.
bool ReplaceTextFile(const std::filesystem::path& path, std::string_view text);

}  // namespace brevant
