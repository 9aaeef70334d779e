// The receive thread on a real port: a pseudo-terminal.

#include <gtest/gtest.h>

#include <future>

#include "platform/pty_pair.h"
#include "serial/receive_thread.h"
#include "support/ring_drain.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;
using test::MillisSince;
using Clock = std::chrono::steady_clock;

using test::TakeAll;

TEST(ReceiveThread, ReadsARealPortUntilItIsClosed) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialLink link;
  RxRing ring;
  std::promise<void> data;
  std::atomic<bool> signalled{false};
  ReceiveThread thread(link, ring, [&] {
    if (!signalled.exchange(true)) data.set_value();
    return std::chrono::nanoseconds(0);
  });
  thread.Start();
  link.SetReadIntervalOverride(0);
  ASSERT_TRUE(link.OpenComPort(pty.slavePath()));
  thread.SetRun(true);
  ASSERT_TRUE(pty.Send({0xAA, 0x55, 0x02, 0x02}));
  ASSERT_EQ(data.get_future().wait_for(5s), std::future_status::ready);
  // Closing as the Close port command does: flags first, then the handle.
  thread.SetRun(false);
  const auto start = Clock::now();
  link.Close();
  thread.Stop();
  EXPECT_LT(MillisSince(start), 200.0);
  EXPECT_EQ(TakeAll(ring), (std::vector<std::uint8_t>{0xAA, 0x55, 0x02, 0x02}));
}

}  // namespace
}  // namespace brevant
