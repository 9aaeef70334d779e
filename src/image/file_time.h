#pragma once
// File times as the image record keeps them: 100-nanosecond units since
// 1 January 1601, UTC.

#include <cstdint>
#include <filesystem>

namespace brevant {

// 100 ns units between 1601-01-01 and 1970-01-01 (both UTC).
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116'444'736'000'000'000ull;

// Converts a file system time. Times before 1601 give 0.
std::uint64_t ToFileTime(std::filesystem::file_time_type time);

// The last-write time of the file at `path`; 0 when it cannot be looked up.
std::uint64_t LastWriteFileTime(const std::filesystem::path& path);

}  // namespace brevant
