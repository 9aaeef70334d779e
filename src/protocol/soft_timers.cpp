#include "protocol/soft_timers.h"

#include <chrono>
#include <cstdlib>
#include <utility>

namespace brevant {

std::int32_t UtcMillisWithinHour() {
  using namespace std::chrono;
  // System time has no leap seconds, so hours start at multiples of 3,600,000.
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<std::int32_t>(ms % MS_PER_HOUR);
}

namespace {

// Whether a timer armed at `s` for `d` milliseconds has run out at `n`, all
// three in milliseconds within the hour.
bool RanOut(std::int32_t s, std::int32_t d, std::int32_t n) {
  if (MS_PER_HOUR - s > d) {
    // The deadline falls within the hour of arming.
    return std::abs(n - s) > d;
  }
  if (n > d) {
    // The deadline falls in the next hour, and the hour has not wrapped yet.
    return false;
  }
  return n - s + MS_PER_HOUR > d;
}

// For a timer that has not run out at `n`: the milliseconds until RanOut
// first holds as the clock moves on, which is one past start plus duration,
// less an hour once the hour has wrapped. Never below 1 (see RanOut).
std::int64_t MillisLeft(std::int32_t s, std::int32_t d, std::int32_t n) {
  const std::int64_t left = std::int64_t{s} + d + 1 - n;
  const bool deadlineInNextHour = MS_PER_HOUR - s <= d;
  return deadlineInNextHour && n <= d ? left - MS_PER_HOUR : left;
}

}  // namespace

SoftTimers::SoftTimers(HourClock clock, ExpiryHandler onExpiry)
    : clock_(std::move(clock)), onExpiry_(std::move(onExpiry)) {}

std::size_t SoftTimers::IndexOf(std::uint32_t timerBit) {
  switch (timerBit) {
    case TMR_UART_DATE_CMD:
      return 0;
    case TMR_ProtocolCommunication:
      return 1;
    default:
      return 2;
  }
}

int SoftTimers::ArmBurnTimer(std::int32_t durationMs) {
  const std::int32_t now = clock_();
  Record& r = records_[IndexOf(TMR_FW_BURN)];
  r.durationMs.store(durationMs, std::memory_order_relaxed);
  r.startMs.store(now, std::memory_order_relaxed);
  expired_.fetch_and(~TMR_FW_BURN, std::memory_order_acq_rel);
  running_.fetch_or(TMR_FW_BURN, std::memory_order_release);
  // It runs out one millisecond after its duration (RanOut).
  if (onChange_) onChange_(std::chrono::milliseconds(std::int64_t{durationMs} + 1));
  return 1;
}

void SoftTimers::Stop(std::uint32_t timerBit) {
  const std::uint32_t before = running_.fetch_and(~timerBit, std::memory_order_acq_rel);
  expired_.fetch_and(~timerBit, std::memory_order_acq_rel);
  // A timer that was not running moves no deadline.
  if ((before & timerBit) != 0 && onChange_) onChange_(std::nullopt);
}

void SoftTimers::ResetForTimerThread() {
  running_.store(0, std::memory_order_release);
  for (std::size_t i = 0; i < 2; ++i) {
    records_[i].startMs.store(0, std::memory_order_relaxed);
    records_[i].nowMs.store(0, std::memory_order_relaxed);
    records_[i].durationMs.store(0, std::memory_order_relaxed);
  }
}

std::optional<std::chrono::milliseconds> SoftTimers::Check() {
  const std::int32_t n = clock_();
  std::optional<std::chrono::milliseconds> next;
  for (std::uint32_t bit : {TMR_UART_DATE_CMD, TMR_ProtocolCommunication, TMR_FW_BURN}) {
    if ((running_.load(std::memory_order_acquire) & bit) == 0) continue;
    Record& r = records_[IndexOf(bit)];
    const std::int32_t s = r.startMs.load(std::memory_order_relaxed);
    const std::int32_t d = r.durationMs.load(std::memory_order_relaxed);
    r.nowMs.store(n, std::memory_order_relaxed);
    if (!RanOut(s, d, n)) {
      const std::chrono::milliseconds left(MillisLeft(s, d, n));
      if (!next || left < *next) next = left;
      continue;
    }
    // Only the thread that takes the running bit away reports the expiry.
    const std::uint32_t before = running_.fetch_and(~bit, std::memory_order_acq_rel);
    if ((before & bit) == 0) continue;
    expired_.fetch_or(bit, std::memory_order_acq_rel);
    if (onExpiry_) onExpiry_(bit);
  }
  return next;
}

}  // namespace brevant
