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
  return 1;
}

void SoftTimers::Stop(std::uint32_t timerBit) {
  running_.fetch_and(~timerBit, std::memory_order_acq_rel);
  expired_.fetch_and(~timerBit, std::memory_order_acq_rel);
}

void SoftTimers::ResetForTimerThread() {
  running_.store(0, std::memory_order_release);
  for (std::size_t i = 0; i < 2; ++i) {
    records_[i].startMs.store(0, std::memory_order_relaxed);
    records_[i].nowMs.store(0, std::memory_order_relaxed);
    records_[i].durationMs.store(0, std::memory_order_relaxed);
  }
}

void SoftTimers::Check() {
  const std::int32_t n = clock_();
  for (std::uint32_t bit : {TMR_UART_DATE_CMD, TMR_ProtocolCommunication, TMR_FW_BURN}) {
    if ((running_.load(std::memory_order_acquire) & bit) == 0) continue;
    Record& r = records_[IndexOf(bit)];
    const std::int32_t s = r.startMs.load(std::memory_order_relaxed);
    const std::int32_t d = r.durationMs.load(std::memory_order_relaxed);
    r.nowMs.store(n, std::memory_order_relaxed);
    bool ranOut;
    if (MS_PER_HOUR - s > d) {
      // The deadline falls within the hour of arming.
      ranOut = std::abs(n - s) > d;
    } else if (n > d) {
      // The deadline falls in the next hour, and the hour has not wrapped yet.
      ranOut = false;
    } else {
      ranOut = n - s + MS_PER_HOUR > d;
    }
    if (!ranOut) continue;
    // Only the thread that takes the running bit away reports the expiry.
    const std::uint32_t before = running_.fetch_and(~bit, std::memory_order_acq_rel);
    if ((before & bit) == 0) continue;
    expired_.fetch_or(bit, std::memory_order_acq_rel);
    if (onExpiry_) onExpiry_(bit);
  }
}

}  // namespace brevant
