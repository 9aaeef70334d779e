#include "protocol/soft_timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

namespace brevant {
namespace {

struct FakeClock {
  std::int32_t now = 0;
};

struct TimerRig {
  FakeClock clock;
  std::vector<std::uint32_t> expiries;
  // For each check that left a timer running: the ms elapsed in the run at
  // which it said the next one runs out.
  std::set<std::int64_t> foretold;
  SoftTimers timers{[this] { return clock.now; },
                    [this](std::uint32_t bit) { expiries.push_back(bit); }};

  // Advances the clock one millisecond at a time, checking at each, until the
  // first expiry or `limit` ms; returns the ms elapsed at the expiry or -1.
  int RunUntilExpiry(int limit) {
    for (int elapsed = 1; elapsed <= limit; ++elapsed) {
      clock.now = (clock.now + 1) % MS_PER_HOUR;
      const auto left = timers.Check();
      if (!expiries.empty()) {
        EXPECT_FALSE(left);
        return elapsed;
      }
      if (left) foretold.insert(elapsed + left->count());
    }
    return -1;
  }
};

// Each check on the way also says when the timer will run out, which is
// what the timer thread sleeps until.
TEST(SoftTimers, RunsOutOneMillisecondAfterItsDurationAsEveryCheckForetells) {
  struct Case {
    std::int32_t start, duration;
    int expectedElapsed;
    std::int32_t expectedNowAtExpiry;
  } cases[] = {
      {1'000'000, 1000, 1001, 1'001'001},
      {3'599'000, 5000, 5001, 4001},  // deadline in the next hour
      {3'598'999, 1000, 1001, 0},     // runs out at the wrap itself
      {3'599'500, 500, 501, 1},       // one millisecond after the wrap
  };
  for (const auto& c : cases) {
    TimerRig rig;
    rig.clock.now = c.start;
    rig.timers.ArmBurnTimer(c.duration);
    EXPECT_EQ(rig.timers.Check(), std::chrono::milliseconds(c.expectedElapsed)) << c.start;
    EXPECT_EQ(rig.RunUntilExpiry(10'000), c.expectedElapsed) << c.start;
    EXPECT_EQ(rig.foretold, std::set<std::int64_t>{c.expectedElapsed}) << c.start;
    EXPECT_EQ(rig.clock.now, c.expectedNowAtExpiry);
    ASSERT_EQ(rig.expiries.size(), 1u);
    EXPECT_EQ(rig.expiries[0], TMR_FW_BURN);
    EXPECT_EQ(rig.timers.Running() & TMR_FW_BURN, 0u);
    EXPECT_EQ(rig.timers.Expired() & TMR_FW_BURN, TMR_FW_BURN);
  }
}

TEST(SoftTimers, ReArmBeforeDeadlineRestartsTheFullDuration) {
  TimerRig rig;
  rig.clock.now = 500'000;
  rig.timers.ArmBurnTimer(1000);
  EXPECT_EQ(rig.RunUntilExpiry(900), -1);
  rig.timers.ArmBurnTimer(1000);
  EXPECT_EQ(rig.timers.Check(), std::chrono::milliseconds(1001));
  EXPECT_EQ(rig.RunUntilExpiry(5000), 1001);
}

TEST(SoftTimers, StopBeforeDeadlinePreventsTheMessage) {
  TimerRig rig;
  rig.clock.now = 10;
  rig.timers.ArmBurnTimer(1000);
  EXPECT_EQ(rig.RunUntilExpiry(999), -1);
  rig.timers.Stop(TMR_FW_BURN);
  EXPECT_FALSE(rig.timers.Check());
  EXPECT_EQ(rig.RunUntilExpiry(5000), -1);
  EXPECT_EQ(rig.timers.Running(), 0u);
}

TEST(SoftTimers, NothingRunsOutWithoutChecks) {
  TimerRig rig;
  rig.timers.ArmBurnTimer(1000);
  rig.clock.now += 100'000;  // long ago, but the timer thread has not checked
  EXPECT_TRUE(rig.expiries.empty());
  EXPECT_EQ(rig.timers.Running(), TMR_FW_BURN);
}

TEST(SoftTimers, ClockSetBackMovesTheDeadlineUntilItCountsAsTimeOut) {
  TimerRig rig;
  rig.clock.now = 2'000'000;
  rig.timers.ArmBurnTimer(1000);
  rig.clock.now = 1'999'500;  // back by less than the duration
  EXPECT_EQ(rig.timers.Check(), std::chrono::milliseconds(1501));
  rig.clock.now = 1'998'000;
  rig.timers.Check();
  EXPECT_EQ(rig.expiries.size(), 1u);
}

TEST(SoftTimers, ExpiryClearsRunningAndReportsOnce) {
  TimerRig rig;
  rig.timers.ArmBurnTimer(10);
  rig.clock.now = 50;
  rig.timers.Check();
  rig.timers.Check();
  EXPECT_EQ(rig.expiries.size(), 1u);
  rig.timers.ArmBurnTimer(10);
  EXPECT_EQ(rig.timers.Expired(), 0u);
  EXPECT_EQ(rig.timers.Running(), TMR_FW_BURN);
}

TEST(SoftTimers, ArmingOrStoppingARunningTimerReportsAChange) {
  std::vector<std::optional<std::chrono::milliseconds>> changes;
  SoftTimers timers([] { return 0; });
  timers.SetChangeHandler(
      [&](std::optional<std::chrono::milliseconds> runsOutIn) { changes.push_back(runsOutIn); });
  timers.Stop(TMR_FW_BURN);  // not running: no deadline moves
  EXPECT_TRUE(changes.empty());
  timers.ArmBurnTimer(1000);
  timers.ArmBurnTimer(20);
  timers.Stop(TMR_FW_BURN);
  // An arm says when its timer runs out (as Check() would), a stop nothing.
  using std::chrono::milliseconds;
  EXPECT_EQ(changes, (std::vector<std::optional<milliseconds>>{milliseconds(1001), milliseconds(21),
                                                               std::nullopt}));
}

TEST(SoftTimers, TimerThreadStartClearsRunningOnly) {
  TimerRig rig;
  rig.clock.now = 77;
  rig.timers.ArmBurnTimer(10);
  rig.clock.now = 200;
  rig.timers.Check();
  rig.timers.ArmBurnTimer(10);
  rig.timers.ResetForTimerThread();
  EXPECT_EQ(rig.timers.Running(), 0u);
  EXPECT_EQ(rig.timers.RecordOf(TMR_FW_BURN).startMs.load(), 200);
}

}  // namespace
}  // namespace brevant
