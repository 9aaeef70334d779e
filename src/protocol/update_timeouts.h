#pragma once
// The guard times of an update, armed on TMR_FW_BURN: how long the device may
// take to answer the erase, and to answer each block. Front ends that explain
// a time-out quote these; they never restate the numbers.

#include <cstdint>

namespace brevant {

inline constexpr std::int32_t kEraseGuardMs = 5000;
inline constexpr std::int32_t kBlockGuardMs = 1000;

// The guard times one update uses: the constants above, unless a test
// injects shorter ones so that it never waits real seconds.
struct GuardTimes {
  std::int32_t eraseMs = kEraseGuardMs;
  std::int32_t blockMs = kBlockGuardMs;
};

}  // namespace brevant
