#pragma once
// Appending records to a file that several processes share (a production
// line's update log): each call adds its bytes in one piece at the end of
// the file, never interleaved with another writer's, creating the file when
// it does not exist.
// Backends: posix/append_file.cpp (O_APPEND with an exclusive flock around
// one write); win32/append_file.cpp (FILE_APPEND_DATA with a lock on the
// whole file around one WriteFile).

#include <cstdint>
#include <string>
#include <string_view>

namespace brevant::platform {

// `path` is UTF-8. Returns 0, or the system error code of what failed.
std::uint32_t AppendToFile(const std::string& path, std::string_view bytes);

}  // namespace brevant::platform
