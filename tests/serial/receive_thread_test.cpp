#include "serial/receive_thread.h"
#include "support/ring_drain.h"

#include <gtest/gtest.h>

#include <future>

#include "serial/fake_serial_device.h"
#include "support/millis_since.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;
using test::FakeDeviceFactory;
using test::FakeSerialDevice;
using test::MillisSince;
using Clock = std::chrono::steady_clock;

using test::TakeAll;

// A link on a fake device, with the ring the thread fills.
struct Rig {
  FakeDeviceFactory factory;
  std::shared_ptr<FakeSerialDevice> device = factory.Prepare();
  SerialLink link{[this](const std::string& p) { return factory(p); }};
  RxRing ring;

  std::mutex m;
  std::condition_variable cv;
  int batches = 0;

  bool WaitForBatches(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 5s, [&] { return batches >= n; });
  }
  // `fill`: what the handler answers, how long to let the line fill.
  ReceiveThread::OnData OnData(std::chrono::nanoseconds fill = {}) {
    return [this, fill] {
      std::lock_guard lock(m);
      ++batches;
      cv.notify_all();
      return fill;
    };
  }
};

TEST(ReceiveThread, StartResetsTheRing) {
  Rig rig;
  rig.ring.SetIndicesForTest(500);
  ReceiveThread thread(rig.link, rig.ring);
  thread.Start();
  EXPECT_EQ(rig.ring.WriteIndex(), 0u);
  EXPECT_EQ(rig.ring.ReadIndex(), 0u);
}

TEST(ReceiveThread, PutsEachBatchIntoTheRingAndSignalsIt) {
  Rig rig;
  ASSERT_TRUE(rig.link.OpenComPort("ttyUSB0"));
  ReceiveThread thread(rig.link, rig.ring, rig.OnData());
  thread.Start();
  rig.device->QueueBytes({0xAA, 0x55, 0x03});
  rig.device->QueueBytes({0x01, 0x04});
  thread.SetRun(true);
  ASSERT_TRUE(rig.WaitForBatches(2));
  EXPECT_EQ(TakeAll(rig.ring), (std::vector<std::uint8_t>{0xAA, 0x55, 0x03, 0x01, 0x04}));
}

TEST(ReceiveThread, TouchesThePortOnlyWhileRunning) {
  Rig rig;
  ASSERT_TRUE(rig.link.OpenComPort("ttyUSB0"));
  ReceiveThread thread(rig.link, rig.ring, rig.OnData());
  thread.Start();
  rig.device->QueueBytes({1});
  std::this_thread::sleep_for(50ms);  // the window in which nothing may happen
  EXPECT_EQ(rig.device->ReadsStarted(), 0);
  thread.SetRun(true);
  ASSERT_TRUE(rig.WaitForBatches(1));
  EXPECT_EQ(TakeAll(rig.ring), std::vector<std::uint8_t>{1});
}

TEST(ReceiveThread, StopEndsAPendingReadAtOnce) {
  Rig rig;
  ASSERT_TRUE(rig.link.OpenComPort("ttyUSB0"));
  ReceiveThread thread(rig.link, rig.ring);
  thread.Start();
  thread.SetRun(true);
  ASSERT_TRUE(rig.device->WaitForReads(1));
  const auto start = Clock::now();
  thread.Stop();
  EXPECT_LT(MillisSince(start), 200.0);
  // Started again, it reads again.
  thread.Start();
  rig.device->QueueBytes({9});
  EXPECT_TRUE(rig.device->WaitForReads(2));
}

TEST(ReceiveThread, StopEndsAWaitForRoomInTheRing) {
  Rig rig;
  ASSERT_TRUE(rig.link.OpenComPort("ttyUSB0"));
  ReceiveThread thread(rig.link, rig.ring, rig.OnData());
  thread.Start();
  // Nobody takes bytes: the eighth batch of 128 does not fit whole.
  for (int i = 0; i < 9; ++i) rig.device->QueueBytes(std::vector<std::uint8_t>(128, 0x11));
  thread.SetRun(true);
  ASSERT_TRUE(rig.WaitForBatches(7));
  ASSERT_TRUE(rig.device->WaitForReads(8));
  const auto start = Clock::now();
  thread.Stop();
  EXPECT_LT(MillisSince(start), 200.0);
  EXPECT_EQ(rig.ring.Unread(), RX_RING_SIZE - 1);
}

// A reply's rest is on its way: the thread lets the line fill for as long
// as the handler says before it reads again, and a stop ends that wait.
TEST(ReceiveThread, LetsTheLineFillBeforeTheNextReadUntilAStop) {
  Rig rig;
  ASSERT_TRUE(rig.link.OpenComPort("ttyUSB0"));
  ReceiveThread thread(rig.link, rig.ring, rig.OnData(std::chrono::hours(1)));
  thread.Start();
  rig.device->QueueBytes({0xAA, 0x55});
  rig.device->QueueBytes({0x04, 0x08});
  thread.SetRun(true);
  ASSERT_TRUE(rig.WaitForBatches(1));
  EXPECT_EQ(rig.device->ReadsStarted(), 1);
  const auto start = Clock::now();
  thread.Stop();
  EXPECT_LT(MillisSince(start), 200.0);
  EXPECT_EQ(rig.device->ReadsStarted(), 1);
}

}  // namespace
}  // namespace brevant
