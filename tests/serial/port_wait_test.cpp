/*
 * Checks how long and how often WaitForPort polls for a port, and what SerialPortPresent takes as
 * present. The table test counts the polls and runs on a fake clock that jumps straight to the
 * time waited for, so elapsed times are exact and nothing sleeps. A second test cancels a wait on
 * the real clock from another thread.
 */
#include "serial/port_wait.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "platform/port_presence.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when waited on; it can cancel the nth wait.
class FakeClock final : public WaitClock {
 public:
  explicit FakeClock(int cancelAtWait = 0) : cancelAtWait_(cancelAtWait) {}
  TimePoint Now() override { return now_; }
  bool WaitUntil(TimePoint until) override {
    // Waits count from 1, so the default 0 never cancels. A cancelled wait does not move the time:
    // stopped at the second, the clock still reads 100 ms.
    if (++waits_ == cancelAtWait_) return false;
    now_ = std::max(now_, until);
    return true;
  }
  std::chrono::milliseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint{});
  }

 private:
  TimePoint now_{};
  int waits_ = 0;
  const int cancelAtWait_;
};

TEST(WaitForPort, ChecksEveryIntervalUntilThereOrTimeUp) {
  struct Case {
    const char* name;
    int presentAtCheck;  // 0: never
    std::chrono::milliseconds timeout;
    int cancelAtWait;  // 0: never
    PortWaitResult result;
    int checks;
    std::chrono::milliseconds elapsed;
  } cases[] = {
      {"there at once", 1, 1000ms, 0, PortWaitResult::kPresent, 1, 0ms},
      {"plugged in later", 3, 1000ms, 0, PortWaitResult::kPresent, 3, 200ms},
      {"never: the last check is at the limit", 0, 250ms, 0, PortWaitResult::kTimedOut, 4, 250ms},
      {"no waiting asked for", 0, 0ms, 0, PortWaitResult::kTimedOut, 1, 0ms},
      {"stopped while waiting", 0, 1000ms, 2, PortWaitResult::kCancelled, 2, 100ms},
  };
  for (const Case& c : cases) {
    FakeClock clock(c.cancelAtWait);
    int checks = 0;
    // With a 250 ms limit the checks fall at 0, 100, 200 and 250 ms, the last wait being cut to 50
    // ms.
    const auto result =
        WaitForPort([&] { return ++checks == c.presentAtCheck; }, c.timeout, clock, 100ms);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(checks, c.checks) << c.name;
    EXPECT_EQ(clock.Elapsed(), c.elapsed) << c.name;
  }
}

TEST(WaitForPort, CancelEndsARealWaitAtOnce) {
  SteadyWaitClock clock;
  auto waiting = std::async(std::launch::async,
                            [&] { return WaitForPort([] { return false; }, 600s, clock); });
  // This may run before the other thread has begun to wait, so a cancel has to hold for later
  // waits too.
  clock.Cancel();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), PortWaitResult::kCancelled);
}

TEST(SerialPortPresent, LocalPathsByTheirFileNetworkPortsAlways) {
  testing::ScratchDir dir;
  const auto port = dir.Write("ttyFake0", "");
  EXPECT_TRUE(platform::SerialPortPresent(port.string()));
  EXPECT_FALSE(platform::SerialPortPresent((dir / "ttyNotYet").string()));
  EXPECT_TRUE(platform::SerialPortPresent("rfc2217://127.0.0.1:2217"));
}

}  // namespace
}  // namespace brevant
