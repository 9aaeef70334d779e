// The serial link and the receive thread on a COM port whose far end is
// com_peer.py (a Linux pseudo-terminal mapped into wine).

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "platform/system_error.h"
#include "platform/win32/com_peer.h"
#include "serial/receive_thread.h"
#include "serial/serial_link.h"
#include "support/millis_since.h"
#include "trace/trace_capture.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;
using test::ComPeer;
using test::MillisSince;
using test::TraceCapture;
using Clock = std::chrono::steady_clock;

// One ReadComPort: what it said, and the bytes it said came.
struct Read {
  platform::ReadResult result;
  std::vector<std::uint8_t> bytes;
  bool Complete() const { return result.status == platform::ReadStatus::kComplete; }
};

Read ReadOnce(SerialLink& link) {
  std::array<std::uint8_t, SerialLink::kReadMax> buffer{};
  const platform::ReadResult result = link.ReadComPort(buffer);
  const std::size_t n = result.status == platform::ReadStatus::kComplete ? result.count : 0;
  return {result, {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)}};
}

// One ReadComPort while the peer sends three bytes 100 ms apart: the bytes
// it returned and when, counted from the first byte's sending.
struct TimedRead {
  std::vector<std::uint8_t> bytes;
  double ms = 0;
};

TimedRead ReadWhileSendingThreeBytes(SerialLink& link, ComPeer& peer) {
  auto read = std::async(std::launch::async, [&] { return ReadOnce(link); });
  EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);
  const auto start = Clock::now();
  std::atomic<double> doneMs{-1};
  std::thread waiter([&] {
    read.wait();
    doneMs = MillisSince(start);
  });
  EXPECT_TRUE(peer.Send({1, 2, 3}, 100));
  waiter.join();
  return {read.get().bytes, doneMs.load()};
}

// The Open port command's part: name, open, flags.
bool OpenAsTheCommandDoes(SerialLink& link, const std::string& port) {
  link.SetPortName(port);
  if (!link.OpenComPort(port)) return false;
  link.SetOpenedByCommand(true);
  return true;
}

TEST(Win32SerialLink, FirstOpenReadsWith200MsAndAReopenWith20Ms) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  TraceCapture traces;
  SerialLink link;
  ASSERT_TRUE(OpenAsTheCommandDoes(link, peer.port()));
  const std::string path = "\\\\.\\" + peer.port();
  EXPECT_EQ(traces.CountStartingWith(path + " opened! ("), 1);
  EXPECT_EQ(traces.CountStartingWith("BaudRate:115200 ("), 1);

  const TimedRead first = ReadWhileSendingThreeBytes(link, peer);
  EXPECT_EQ(first.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_GE(first.ms, 380.0);
  EXPECT_LT(first.ms, 900.0);

  // The device vanishes under a pending read: the read returns nothing and
  // the link tries to open the port again.
  auto lost = std::async(std::launch::async, [&] { return ReadOnce(link); });
  ASSERT_EQ(lost.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(peer.Hangup());
  ASSERT_EQ(lost.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(lost.get().Complete());

  // It comes back. Reads return nothing at once while the port cannot be
  // opened (or, under wine, opens but fails to read), and re-open it by name;
  // a read that stays pending is on the device again.
  ASSERT_TRUE(peer.Replug());
  const auto deadline = Clock::now() + 5s;
  for (;;) {
    auto probe = std::async(std::launch::async, [&] { return ReadOnce(link); });
    if (probe.wait_for(300ms) == std::future_status::timeout) {
      link.InterruptReads();
      EXPECT_EQ(probe.get().result.status, platform::ReadStatus::kAborted);
      link.ResumeReads();
      break;
    }
    EXPECT_FALSE(probe.get().Complete());
    ASSERT_LT(Clock::now(), deadline) << "the link did not get the device back";
  }
  EXPECT_GE(traces.CountStartingWith(path + " opened! ("), 2);

  // The re-opened port has the short read interval.
  const TimedRead again = ReadWhileSendingThreeBytes(link, peer);
  EXPECT_EQ(again.bytes, std::vector<std::uint8_t>{1});
  EXPECT_GE(again.ms, 15.0);
  EXPECT_LT(again.ms, 95.0);
  link.Close();
}

TEST(Win32SerialLink, FailedOpenTracesTheSystemCodeAndText) {
  TraceCapture traces;
  SerialLink link;
  EXPECT_FALSE(link.OpenComPort("COM219"));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(link.LastOpenError(), 2u);  // ERROR_FILE_NOT_FOUND
  const auto lines = traces.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Failed to open \\\\.\\COM219;Error code:2 (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], platform::SystemErrorText(2) + "\r\n");
}

TEST(Win32SerialLink, WritesReachTheDeviceAndAStuckWriteIsPurged) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  TraceCapture traces;
  SerialLink link;
  ASSERT_TRUE(OpenAsTheCommandDoes(link, peer.port()));
  const std::vector<std::uint8_t> frame = {0xAA, 0x55, 0x00, 0x00, 0x00, 0x0C, 0x01, 0x01};
  EXPECT_EQ(link.WriteComPort(frame), platform::WriteStatus::kComplete);
  EXPECT_EQ(peer.Receive(frame.size()), frame);

  // Nobody reads the far end: a big write cannot finish within the bound.
  link.SetWriteTimeout(200ms);
  const std::vector<std::uint8_t> big(1 << 20, 0x55);
  EXPECT_EQ(link.WriteComPort(big), platform::WriteStatus::kTimedOut);
  EXPECT_EQ(traces.CountStartingWith("Timeout[Write PENDING] ("), 1);
  // Once the far end drains what the line already held, nothing more comes.
  peer.Receive(big.size(), 300);
  EXPECT_TRUE(peer.Receive(1, 300).empty());
  link.Close();
}

TEST(Win32ReceiveThread, ReadsARealPortUntilItIsClosed) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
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
  ASSERT_TRUE(OpenAsTheCommandDoes(link, peer.port()));
  thread.SetRun(true);
  ASSERT_TRUE(peer.Send({0xAA, 0x55, 0x02, 0x02}));
  ASSERT_EQ(data.get_future().wait_for(5s), std::future_status::ready);
  // Closing as the Close port command does: flags first, then the handle.
  thread.SetRun(false);
  const auto start = Clock::now();
  link.Close();
  thread.Stop();
  EXPECT_LT(MillisSince(start), 200.0);
  std::vector<std::uint8_t> got;
  while (!ring.Empty()) {
    got.push_back(ring.Front());
    ring.Advance();
  }
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0xAA, 0x55, 0x02, 0x02}));
}

}  // namespace
}  // namespace brevant
