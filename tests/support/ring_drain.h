#pragma once
// Takes every unread byte out of a receive ring, as the protocol thread would.

#include <cstdint>
#include <vector>

#include "serial/rx_ring.h"

namespace brevant::test {

inline std::vector<std::uint8_t> TakeAll(RxRing& ring) {
  std::vector<std::uint8_t> out;
  while (!ring.Empty()) {
    out.push_back(ring.Front());
    ring.Advance();
  }
  return out;
}

}  // namespace brevant::test
