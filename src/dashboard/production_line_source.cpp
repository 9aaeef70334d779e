/*
 * Derives what a tile shows from its stored state and its age.
 */
#include "dashboard/production_line_source.h"

namespace brevant::dashboard {

std::optional<std::int64_t> NotSeenSeconds(const PortTile& tile, std::int64_t nowMs) {
  if (tile.state == PortState::kStopped) return std::nullopt;
  const std::int64_t silent = nowMs - tile.updatedMs;
  // Exactly 10,000 ms already counts as not seen. An update stamped later than nowMs gives a
  // negative silence and counts as seen.
  if (silent < kNotSeenAfterMs) return std::nullopt;
  return silent / 1000;
}

const char* PortStateWord(PortState state) {
  switch (state) {
    case PortState::kWaiting:
      return "waiting";
    case PortState::kFlashing:
      return "flashing";
    case PortState::kOk:
      return "ok";
    case PortState::kFailed:
      return "failed";
    case PortState::kStopped:
      return "stopped";
  }
  // Reached only by a value outside the enum.
  return "waiting";
}

}  // namespace brevant::dashboard
