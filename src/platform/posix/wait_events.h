#pragma once
// What the POSIX backends share for their waits (the devices, the network
// connect): the clock of their deadlines, the milliseconds left until a
// deadline for poll(), and signalling and draining an eventfd that ends a
// wait.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace brevant::platform::posix {

using WaitClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up so that a wait never ends
// before it; 0 when it has passed.
inline int MillisLeft(WaitClock::time_point deadline) {
  const auto left = deadline - WaitClock::now();
  if (left <= WaitClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

inline void Signal(int eventFd) {
  const std::uint64_t one = 1;
  // An eventfd write only fails when the counter would overflow; it is then
  // readable anyway.
  [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

inline void Drain(int eventFd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(eventFd, &count, sizeof count);
}

}  // namespace brevant::platform::posix
