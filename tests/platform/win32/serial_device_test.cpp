// The Win32 serial device on a COM port whose far end is com_peer.py.

#include "platform/serial_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/win32/com_peer.h"
#include "support/millis_since.h"

namespace brevant::platform {
namespace {

using test::ComPeer;
using test::MillisSince;
using Clock = std::chrono::steady_clock;
namespace tty = test::linux_tty;

// Returns null when the open fails. The checks here are EXPECTs because ASSERT cannot be used in a
// function that returns a value, so callers must assert the device before using it.
std::shared_ptr<SerialDevice> OpenConfigured(const ComPeer& peer, int intervalMs) {
  SerialOpenResult r = OpenSerialDevice(SerialDevicePath(peer.port()));
  EXPECT_TRUE(r.device) << "error " << r.error;
  if (r.device) {
    EXPECT_EQ(r.device->Configure(intervalMs), 115200);
    // Drops what was queued before the open, so a test reads just the bytes it sends afterwards.
    r.device->Purge(true, true);
  }
  return r.device;
}

TEST(Win32SerialDevice, SetsTheLinkSettingsAndKeepsTheOthers) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  // Settings the link must leave alone (hardware and software flow control,
  // the XON character) next to ones it must change.
  ASSERT_TRUE(peer.SetTermios(tty::IXON | tty::IXOFF,
                              tty::CS7 | tty::PARENB | tty::CSTOPB | tty::CREAD | tty::CRTSCTS, 0,
                              tty::B9600, 0x05));
  auto device = OpenConfigured(peer, 200);
  ASSERT_TRUE(device);
  // Asked while the device is still open, so these are the settings in force during use.
  const auto t = peer.Termios();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ispeed, tty::B115200);
  EXPECT_EQ(t->ospeed, tty::B115200);
  // The size is a field of two bits, with CS7 0040 and CS8 0060. Testing for the CS7 bit would
  // match both, so the whole masked field is compared.
  EXPECT_EQ(t->cflag & tty::CSIZE, tty::CS8);
  EXPECT_EQ(t->cflag & (tty::PARENB | tty::CSTOPB), 0u);
  EXPECT_EQ(t->cflag & tty::CRTSCTS, tty::CRTSCTS);
  EXPECT_EQ(t->iflag & (tty::IXON | tty::IXOFF), tty::IXON | tty::IXOFF);
  EXPECT_EQ(t->vstart, 0x05u);
}

TEST(Win32SerialDevice, WhatArrivedBeforeTheOpenIsDiscarded) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  // Send returns after the peer's answer, so the three bytes are out before the port is opened.
  ASSERT_TRUE(peer.Send({0x11, 0x22, 0x33}));
  auto device = OpenConfigured(peer, 0);
  ASSERT_TRUE(device);
  ASSERT_TRUE(peer.Send({0x42}));
  std::uint8_t buf[128] = {};
  const ReadResult r = device->Read(buf, 128);
  ASSERT_EQ(r.status, ReadStatus::kComplete);
  // With no interval the read would also return older bytes that were still queued, so a count of
  // one shows that they are gone.
  ASSERT_EQ(r.count, 1u);
  EXPECT_EQ(buf[0], 0x42);
}

TEST(Win32SerialDevice, AReadEndsOnTheReadIntervalAfterTheLastByte) {
  // The bytes leave at about 0, 100 and 200 ms. With an interval of 200 the read ends near 200 +
  // 200 = 400 ms, with 20 ms of tolerance below; with 20 it ends near 20 ms, and the limit of 95
  // keeps it ahead of the second byte.
  struct Case {
    int intervalMs;
    std::size_t count;  // bytes the first read returns of three sent 100 ms apart
    double minMs;       // from the first byte's sending
    double maxMs;
  } cases[] = {
      {200, 3, 380.0, 900.0},  // each byte within the interval keeps the read open
      {20, 1, 15.0, 95.0},     // the gap after the first byte ends it
      {0, 1, 0.0, 60.0},       // no interval: ends as soon as a byte is there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervalMs);
    ComPeer peer;
    // A skip or failure here leaves the whole test, not just this round.
    REQUIRE_COM_PEER(peer);
    auto device = OpenConfigured(peer, c.intervalMs);
    ASSERT_TRUE(device);
    std::uint8_t buf[128] = {};
    // The thread uses the buffer and the device by reference. Both are declared before the future,
    // whose destructor waits for the thread, so they outlive the read.
    auto read = std::async(std::launch::async, [&] { return device->Read(buf, 128); });
    // The read must still be waiting after 100 ms, longer than the 20 ms interval: the interval
    // counts from a received byte, not from the start of the read.
    ASSERT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const auto start = Clock::now();
    std::atomic<double> doneMs{-1};
    // Send blocks until the third byte is out, about 200 ms, so the end of the read is timed on a
    // thread of its own. Timed after Send, the two short cases would look far too slow.
    std::thread waiter([&] {
      read.wait();
      doneMs = MillisSince(start);
    });
    ASSERT_TRUE(peer.Send({1, 2, 3}, 100));
    // Join before get: the waiter still uses the future, which get empties, and doneMs is final
    // only after the join.
    waiter.join();
    const ReadResult r = read.get();
    ASSERT_EQ(r.status, ReadStatus::kComplete);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(buf[0], 1);
    EXPECT_GE(doneMs.load(), c.minMs);
    EXPECT_LT(doneMs.load(), c.maxMs);
    device->Close(true);
  }
}

TEST(Win32SerialDevice, WithoutIntervalAReadTakesAllThatIsQueued) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  auto device = OpenConfigured(peer, 0);
  ASSERT_TRUE(device);
  const std::vector<std::uint8_t> burst = {0xAA, 0x55, 0x03, 0x01, 0x01, 0x02};
  ASSERT_TRUE(peer.Send(burst));
  std::uint8_t buf[128] = {};
  const ReadResult r = device->Read(buf, 128);
  ASSERT_EQ(r.status, ReadStatus::kComplete);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + r.count), burst);
  // A read never takes more than asked for.
  ASSERT_TRUE(peer.Send(burst));
  // Six bytes are queued and four asked for, so the limit ends this read.
  const ReadResult small = device->Read(buf, 4);
  EXPECT_EQ(small.count, 4u);
}

TEST(Win32SerialDevice, ANewIntervalAppliesToAPendingRead) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  // The interval is long on purpose: a read that kept it would end some 5 seconds after the byte
  // and miss the 2 second wait below.
  auto device = OpenConfigured(peer, 5000);
  ASSERT_TRUE(device);
  std::uint8_t buf[128] = {};
  auto read = std::async(std::launch::async, [&] { return device->Read(buf, 128); });
  ASSERT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Called while the other thread is blocked in Read, so the change has to reach a read that is
  // already under way.
  device->SetReadInterval(20);
  // Still pending with no byte.
  ASSERT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  const auto start = Clock::now();
  ASSERT_TRUE(peer.Send({7}));
  ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(MillisSince(start), 500.0);
  const ReadResult r = read.get();
  EXPECT_EQ(r.status, ReadStatus::kComplete);
  EXPECT_EQ(r.count, 1u);
}

TEST(Win32SerialDevice, CloseEndsAPendingReadAtOnce) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  auto device = OpenConfigured(peer, 200);
  ASSERT_TRUE(device);
  std::uint8_t buf[128];
  auto read = std::async(std::launch::async, [&] { return device->Read(buf, 128); });
  ASSERT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  const auto start = Clock::now();
  // The device object stays alive to the end of the test, so it is Close itself, not the
  // destructor, that must free the port for the second open.
  device->Close(true);
  ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(MillisSince(start), 100.0);
  // Aborted means that this side ended the read; a lost device gives kFailed instead.
  EXPECT_EQ(read.get().status, ReadStatus::kAborted);
  EXPECT_EQ(device->Read(buf, 128).status, ReadStatus::kAborted);
  // The port is free again.
  EXPECT_TRUE(OpenSerialDevice(SerialDevicePath(peer.port())).device);
}

TEST(Win32SerialDevice, InterruptEndsReadsUntilResumed) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  auto device = OpenConfigured(peer, 0);
  ASSERT_TRUE(device);
  std::uint8_t buf[128];
  auto read = std::async(std::launch::async, [&] { return device->Read(buf, 128); });
  ASSERT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The interruption lasts until ResumeReads, so a read that starts just after it also returns
  // instead of blocking. Unlike after Close, the port stays usable.
  device->InterruptReads();
  ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(read.get().status, ReadStatus::kAborted);
  EXPECT_EQ(device->Read(buf, 128).status, ReadStatus::kAborted);  // still interrupted
  device->ResumeReads();
  ASSERT_TRUE(peer.Send({0x42}));
  const ReadResult r = device->Read(buf, 128);
  EXPECT_EQ(r.status, ReadStatus::kComplete);
  EXPECT_EQ(r.count, 1u);
}

TEST(Win32SerialDevice, VanishedDeviceFailsThePendingRead) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  auto device = OpenConfigured(peer, 200);
  ASSERT_TRUE(device);
  std::uint8_t buf[128];
  auto read = std::async(std::launch::async, [&] { return device->Read(buf, 128); });
  ASSERT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The device is not brought back here; the next test's connection gets a fresh one.
  ASSERT_TRUE(peer.Hangup());
  ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const ReadResult r = read.get();
  EXPECT_EQ(r.status, ReadStatus::kFailed);
  EXPECT_NE(r.error, 0u);
  // Once let go of, the port cannot be opened again while the device is
  // gone, or (wine keeps the name) opens but fails every read at once.
  device->Close(false);
  // Both outcomes are accepted, but each must show an error: a failed open a nonzero code, a
  // successful one a failed read within 2 seconds.
  const SerialOpenResult again = OpenSerialDevice(SerialDevicePath(peer.port()));
  if (again.device) {
    again.device->Configure(200);
    auto retry = std::async(std::launch::async, [&] { return again.device->Read(buf, 128); });
    ASSERT_EQ(retry.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(retry.get().status, ReadStatus::kFailed);
  } else {
    EXPECT_NE(again.error, 0u);
  }
}

TEST(Win32SerialDevice, WrittenBytesReachTheOtherEnd) {
  ComPeer peer;
  REQUIRE_COM_PEER(peer);
  auto device = OpenConfigured(peer, 200);
  ASSERT_TRUE(device);
  // Holds bytes that a line in text mode could change or swallow: line feed, carriage return, XON
  // (0x11), XOFF (0x13), zero and 0xFF.
  const std::vector<std::uint8_t> frame = {0xAA, 0x55, 0x0A, 0x0D, 0x11, 0x13, 0x00, 0xFF};
  EXPECT_EQ(device->Write(frame.data(), frame.size(), std::chrono::seconds(5)),
            WriteStatus::kComplete);
  EXPECT_EQ(peer.Receive(frame.size()), frame);
}

TEST(Win32SerialDevice, WriteIsBoundedAndCloseEndsIt) {
  // Nobody reads the far end: the line's buffers fill and the write waits.
  const std::vector<std::uint8_t> big(1 << 20, 0x55);
  {
    ComPeer peer;
    REQUIRE_COM_PEER(peer);
    auto device = OpenConfigured(peer, 200);
    ASSERT_TRUE(device);
    const auto start = Clock::now();
    // The write must give up at its own limit of 200 ms; the lower bound leaves 10 ms for timer
    // tolerance.
    EXPECT_EQ(device->Write(big.data(), big.size(), std::chrono::milliseconds(200)),
              WriteStatus::kTimedOut);
    const double ms = MillisSince(start);
    EXPECT_GE(ms, 190.0);
    EXPECT_LT(ms, 1000.0);
  }
  {
    // A new connection gives a fresh line, without the unread bytes of the first part.
    ComPeer peer;
    REQUIRE_COM_PEER(peer);
    auto device = OpenConfigured(peer, 200);
    ASSERT_TRUE(device);
    // The limit of 5 seconds is longer than the 2 second wait below, so a write that ends in time
    // was ended by Close and not by its own timeout.
    auto write = std::async(std::launch::async, [&] {
      return device->Write(big.data(), big.size(), std::chrono::seconds(5));
    });
    // Still pending after 100 ms, so Close meets a write that is really blocked.
    ASSERT_EQ(write.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const auto start = Clock::now();
    device->Close(true);
    ASSERT_EQ(write.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(MillisSince(start), 100.0);
    EXPECT_EQ(write.get(), WriteStatus::kAborted);
  }
}

}  // namespace
}  // namespace brevant::platform
