/*
 * Turns file system times into 64-bit counts from 1601, with 0 standing for failure or too early a
 * time.
 */
#include "image/file_time.h"

#include <chrono>
#include <system_error>

namespace brevant {

std::uint64_t ToFileTime(std::filesystem::file_time_type time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto sys = std::chrono::file_clock::to_sys(time);
  const std::int64_t sinceUnix = std::chrono::duration_cast<Ticks>(sys.time_since_epoch()).count();
  const std::int64_t since1601 = sinceUnix + static_cast<std::int64_t>(kFileTimeUnixEpoch);
  // Without the clamp a negative count would wrap to a huge one: -1 would become the largest
  // 64-bit value.
  return since1601 < 0 ? 0 : static_cast<std::uint64_t>(since1601);
}

std::uint64_t LastWriteFileTime(const std::filesystem::path& path) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  return ec ? 0 : ToFileTime(time);
}

}  // namespace brevant
