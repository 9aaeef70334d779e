#pragma once
// Waiting for a port to appear, as when a board is being plugged in: the
// port is checked at once and then every poll interval until it is there,
// the time is up, or the wait is cancelled (the run is being stopped).
//
// The clock is injected: the real one (SteadyWaitClock) sleeps on a
// condition that Cancel() ends at once; tests move a fake one by hand.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace brevant {

class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual TimePoint Now() = 0;
  // Waits until `until`; false when the wait was cancelled.
  virtual bool WaitUntil(TimePoint until) = 0;
};

// The steady clock, with waits that Cancel() ends, also those that start
// after it.
class SteadyWaitClock final : public WaitClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(TimePoint until) override;
  void Cancel();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

enum class PortWaitResult { kPresent, kTimedOut, kCancelled };

inline constexpr std::chrono::milliseconds kPortPollInterval{100};

// Checks `present` until it holds, for at most `timeout` (0: once).
PortWaitResult WaitForPort(const std::function<bool()>& present, std::chrono::milliseconds timeout,
                           WaitClock& clock,
                           std::chrono::milliseconds pollInterval = kPortPollInterval);

}  // namespace brevant
