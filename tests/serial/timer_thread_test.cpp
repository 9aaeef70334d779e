#include "serial/timer_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/millis_since.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;
using test::MillisSince;
using Clock = std::chrono::steady_clock;
using Sleep = std::optional<std::chrono::milliseconds>;

// One millisecond of the hour clock lasts an hour: only a wake-up ends a
// sleep before the test gives up waiting for it.
constexpr Clock::duration kOnlyWakeUpsEndASleep = 1h;

// Timers on a clock that the test sets; every check reads the clock once.
// The thread's sleeps are logged; with `timePasses` the clock moves on by
// each sleep's length as it starts.
struct Rig {
  std::atomic<std::int32_t> now{1'000'000};
  std::atomic<int> clockReads{0};
  std::atomic<int> expiries{0};
  std::atomic<int> wakes{0};  // arms that woke the thread
  std::promise<std::uint32_t> expiry;
  std::thread::id expiryThread;
  bool timePasses = false;

  std::mutex mutex;
  std::condition_variable slept;
  std::vector<Sleep> sleeps;

  SoftTimers timers{[this] {
                      ++clockReads;
                      return now.load();
                    },
                    [this](std::uint32_t bit) {
                      expiryThread = std::this_thread::get_id();
                      if (expiries++ == 0) expiry.set_value(bit);
                    }};

  TimerThreadOptions Options(Clock::duration millisecond) {
    return {millisecond,
            [this](Sleep left) {
              if (timePasses && left) now += static_cast<std::int32_t>(left->count());
              {
                std::lock_guard lock(mutex);
                sleeps.push_back(left);
              }
              slept.notify_all();
            },
            [this] { ++wakes; }};
  }

  // Waits until the thread has begun `n` sleeps.
  bool WaitForSleeps(std::size_t n) {
    std::unique_lock lock(mutex);
    return slept.wait_for(lock, 10s, [&] { return sleeps.size() >= n; });
  }
  // Waits until the thread has begun a sleep of `left`.
  bool WaitForSleepOf(Sleep left) {
    std::unique_lock lock(mutex);
    return slept.wait_for(lock, 10s, [&] { return !sleeps.empty() && sleeps.back() == left; });
  }
  std::vector<Sleep> Sleeps() {
    std::lock_guard lock(mutex);
    return sleeps;
  }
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
  rig.now = 1'005'000;  // long past the deadline
  auto expiry = rig.expiry.get_future();
  EXPECT_EQ(expiry.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(rig.clockReads.load(), 1);  // the arming only: no check while not running
  thread.SetRun(true);
  ASSERT_EQ(expiry.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(expiry.get(), TMR_FW_BURN);
  thread.Stop();
  EXPECT_NE(rig.expiryThread, std::this_thread::get_id());
  EXPECT_EQ(rig.timers.Expired(), TMR_FW_BURN);
}

TEST(TimerThread, SleepsUntilTheDeadlineAndRunsOutOnce) {
  Rig rig;
  rig.timePasses = true;
  TimerThread thread(rig.timers, rig.Options(1us));
  thread.Start();
  thread.SetRun(true);
  ASSERT_TRUE(rig.WaitForSleeps(1));  // nothing running yet
  rig.timers.ArmBurnTimer(1000);
  ASSERT_EQ(rig.expiry.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(rig.WaitForSleeps(3));
  thread.Stop();
  // One check when the timer is armed, one at its deadline: not a thousand.
  EXPECT_EQ(rig.Sleeps(), (std::vector<Sleep>{std::nullopt, 1001ms, std::nullopt}));
  EXPECT_EQ(rig.clockReads.load(), 4);  // the arming and three checks
  EXPECT_EQ(rig.expiries.load(), 1);
}

// After each step (the clock set, then the timer armed for `armMs` or, with
// nothing, stopped) the thread either is woken and sleeps for `sleep`, or
// sleeps on; no timer runs out. An arm wakes it only for an earlier deadline,
// on the steady clock: here an arm for 1500 at 600 runs out 500 hours after
// one for 1000 at 0 would have.
TEST(TimerThread, OnlyAnEarlierDeadlineWakesTheThread) {
  struct Step {
    std::int32_t now;
    std::optional<std::int32_t> armMs;
    bool wakes;
    Sleep sleep;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"armed", {{0, 1000, true, 1001ms}}},
      {"stopped before the deadline", {{0, 1000, true, 1001ms}, {500, std::nullopt, false, {}}}},
      {"re-armed: the deadline moves later", {{0, 1000, true, 1001ms}, {600, 1500, false, {}}}},
      {"re-armed shorter", {{0, 1000, true, 1001ms}, {500, 10, true, 11ms}}},
      {"stopped, then armed shorter",
       {{0, 1000, true, 1001ms}, {500, std::nullopt, false, {}}, {600, 10, true, 11ms}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    TimerThread thread(rig.timers, rig.Options(kOnlyWakeUpsEndASleep));
    thread.Start();
    thread.SetRun(true);
    ASSERT_TRUE(rig.WaitForSleeps(1)) << c.name;
    std::vector<Sleep> expected{std::nullopt};
    for (const Step& s : c.steps) {
      rig.now = s.now;
      const int wakesBefore = rig.wakes.load();
      if (s.armMs) {
        rig.timers.ArmBurnTimer(*s.armMs);
      } else {
        rig.timers.Stop(TMR_FW_BURN);
      }
      // The arming thread decides at once.
      EXPECT_EQ(rig.wakes.load() - wakesBefore, s.wakes ? 1 : 0) << c.name << " at " << s.now;
      if (!s.wakes) continue;
      expected.push_back(s.sleep);
      ASSERT_TRUE(rig.WaitForSleeps(expected.size())) << c.name;
    }
    thread.Stop();
    EXPECT_EQ(rig.Sleeps(), expected) << c.name;
    EXPECT_EQ(rig.expiries.load(), 0) << c.name;
  }
}

// A later deadline is found when the sleep for the earlier one ends: the
// thread checks again and sleeps for what is left.
TEST(TimerThread, AfterARearmItSleepsOnForWhatIsLeft) {
  Rig rig;
  rig.now = 0;
  TimerThread thread(rig.timers, rig.Options(1ms));
  thread.Start();
  thread.SetRun(true);
  ASSERT_TRUE(rig.WaitForSleeps(1));
  rig.timers.ArmBurnTimer(30);
  ASSERT_TRUE(rig.WaitForSleeps(2));
  rig.timers.ArmBurnTimer(600'000);  // the hour clock stands still: ten minutes left
  EXPECT_EQ(rig.wakes.load(), 1);
  ASSERT_TRUE(rig.WaitForSleepOf(600'001ms));
  thread.Stop();
  // The first sleep, then one of 31 ms (more if this thread was slow to
  // re-arm: the hour clock stands still), then what is left of the new one.
  const std::vector<Sleep> sleeps = rig.Sleeps();
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(sleeps.front(), std::nullopt);
  for (std::size_t i = 1; i + 1 < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], Sleep(31ms)) << i;
  EXPECT_EQ(rig.wakes.load(), 1);
  EXPECT_EQ(rig.expiries.load(), 0);
}

TEST(TimerThread, StopEndsTheSleepOfALongTimerAtOnce) {
  Rig rig;
  TimerThread thread(rig.timers, rig.Options(1ms));
  thread.Start();
  thread.SetRun(true);
  ASSERT_TRUE(rig.WaitForSleeps(1));
  rig.timers.ArmBurnTimer(600'000);
  ASSERT_TRUE(rig.WaitForSleeps(2));
  EXPECT_EQ(rig.Sleeps().back(), Sleep(600'001ms));  // ten minutes
  const auto stopping = Clock::now();
  thread.Stop();
  EXPECT_LT(MillisSince(stopping), 1000.0);
  EXPECT_EQ(rig.expiries.load(), 0);
}

}  // namespace
}  // namespace brevant
