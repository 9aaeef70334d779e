#pragma once
// Three software timers with times in milliseconds within the current hour
// of the UTC clock. Who owns which wait:
//   - the update machine arms and stops TMR_FW_BURN (the protocol thread carries it out);
//   - the timer thread (serial link) calls Check() while the port is open,
//     sleeps until the next deadline Check() returns or until the change
//     callback says a timer was armed or stopped, and reports each expiry
//     through the expiry callback.
// Three threads touch the table: the bit sets are atomic read-modify-writes,
// and arming stores the start time and duration before it sets the running
// bit, so a check never sees a running timer with a stale start time.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace brevant {

inline constexpr std::uint32_t TMR_UART_DATE_CMD = 1;
inline constexpr std::uint32_t TMR_ProtocolCommunication = 2;
inline constexpr std::uint32_t TMR_FW_BURN = 4;
inline constexpr std::int32_t MS_PER_HOUR = 3'600'000;

// Milliseconds within the hour: minute * 60000 + second * 1000 + ms.
using HourClock = std::function<std::int32_t()>;

// The real clock: the system's UTC time.
std::int32_t UtcMillisWithinHour();

class SoftTimers {
 public:
  // Called on the checking thread when a timer runs out, after its bit has
  // moved from `running` to `expired`.
  using ExpiryHandler = std::function<void(std::uint32_t timerBit)>;

  // Called on the arming or stopping thread after a timer was armed, or a
  // running one stopped, so that the checking thread can recompute its
  // next deadline: with the time from now until the armed timer runs out,
  // or nothing for a stop.
  using ChangeHandler = std::function<void(std::optional<std::chrono::milliseconds> runsOutIn)>;

  explicit SoftTimers(HourClock clock = UtcMillisWithinHour, ExpiryHandler onExpiry = {});

  // Both handlers are set before the threads that arm, stop and check start.
  void SetExpiryHandler(ExpiryHandler onExpiry) { onExpiry_ = std::move(onExpiry); }
  void SetChangeHandler(ChangeHandler onChange) { onChange_ = std::move(onChange); }

  // Restarts TMR_FW_BURN for durationMs from now. Returns 1.
  int ArmBurnTimer(std::int32_t durationMs);

  // Stops a timer: clears its bit in `running` and in `expired`.
  void Stop(std::uint32_t timerBit);

  // What the timer thread does when it starts: nothing running, and the
  // records of the first two timers zeroed.
  void ResetForTimerThread();

  // One pass of the timer thread's check. Returns the time from this check
  // until the first timer still running runs out (at least 1 ms), or
  // nothing when none runs. A timer runs out one millisecond after its
  // duration, counted across the wrap at the hour.
  std::optional<std::chrono::milliseconds> Check();

  std::uint32_t Running() const { return running_.load(std::memory_order_acquire); }
  std::uint32_t Expired() const { return expired_.load(std::memory_order_acquire); }

  struct Record {
    std::atomic<std::int32_t> startMs{0};
    std::atomic<std::int32_t> nowMs{0};
    std::atomic<std::int32_t> durationMs{0};
  };
  const Record& RecordOf(std::uint32_t timerBit) const { return records_[IndexOf(timerBit)]; }

 private:
  static std::size_t IndexOf(std::uint32_t timerBit);

  HourClock clock_;
  ExpiryHandler onExpiry_;
  ChangeHandler onChange_;
  std::atomic<std::uint32_t> running_{0};
  std::atomic<std::uint32_t> expired_{0};
  std::array<Record, 3> records_{};
};

}  // namespace brevant
