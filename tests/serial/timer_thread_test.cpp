#include "serial/timer_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/millis_since.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;
using test::MillisSince;
using Clock = std::chrono::steady_clock;

// Timers on a clock that the test sets; every check reads the clock once.
struct Rig {
  std::atomic<std::int32_t> now{0};
  std::atomic<int> clockReads{0};
  std::promise<std::uint32_t> expiry;
  std::atomic<bool> expired{false};
  std::thread::id expiryThread;
  SoftTimers timers{[this] {
                      ++clockReads;
                      return now.load();
                    },
                    [this](std::uint32_t bit) {
                      expiryThread = std::this_thread::get_id();
                      if (!expired.exchange(true)) expiry.set_value(bit);
                    }};
};

TEST(TimerThread, StartClearsTheRunningTimers) {
  Rig rig;
  rig.timers.ArmBurnTimer(1000);
  TimerThread thread(rig.timers);
  thread.Start();
  EXPECT_EQ(rig.timers.Running(), 0u);
}

TEST(TimerThread, ReportsAnExpiryOnlyWhileRunning) {
  Rig rig;
  TimerThread thread(rig.timers);
  thread.Start();
  rig.timers.ArmBurnTimer(1000);
  rig.now = 5000;  // long past the deadline
  auto expiry = rig.expiry.get_future();
  EXPECT_EQ(expiry.wait_for(50ms), std::future_status::timeout);
  thread.SetRun(true);
  ASSERT_EQ(expiry.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(expiry.get(), TMR_FW_BURN);
  thread.Stop();
  EXPECT_NE(rig.expiryThread, std::this_thread::get_id());
  EXPECT_EQ(rig.timers.Expired(), TMR_FW_BURN);
}

TEST(TimerThread, ChecksAboutOnceAMillisecondAndBlocksWhenStopped) {
  Rig rig;
  TimerThread thread(rig.timers);
  thread.Start();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rig.clockReads.load(), 0);  // not running: no check at all

  const auto start = Clock::now();
  thread.SetRun(true);
  std::this_thread::sleep_for(200ms);  // the measurement window
  thread.SetRun(false);
  const double ms = MillisSince(start);
  const int checks = rig.clockReads.load();
  EXPECT_GE(checks, 20);
  EXPECT_LE(checks, static_cast<int>(ms) + 2);  // never more than one per millisecond

  std::this_thread::sleep_for(30ms);
  EXPECT_LE(rig.clockReads.load(), checks + 1);  // blocked again
  const auto stopping = Clock::now();
  thread.Stop();
  EXPECT_LT(MillisSince(stopping), 100.0);
}

}  // namespace
}  // namespace brevant
