/*
 * Runs the serial device on a pseudo-terminal: the test plays the attached hardware on the master
 * end, and the code under test opens the slave by its path. A port is opened, configured, and then
 * read or written. Where a call has to block, it runs in another thread while the test closes,
 * interrupts or unplugs the port. The results keep the causes apart: kAborted for an end this side
 * asked for, kFailed for a lost device, kTimedOut for a write that reached its limit.
 */
#include "platform/serial_device.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/pty_pair.h"
#include "support/scratch_dir.h"

namespace brevant::platform {
namespace {

using test::MillisSince;
using test::PtyPair;
using Clock = std::chrono::steady_clock;

// Opens the slave end and sets the silence, in milliseconds, that ends a read. A fatal assertion
// cannot be used in a function that returns a value, so a failed open comes back as null and each
// caller must check it.
std::shared_ptr<SerialDevice> OpenConfigured(const PtyPair& pty, int intervalMs) {
  SerialOpenResult r = OpenSerialDevice(pty.slavePath());
  EXPECT_TRUE(r.device) << "error " << r.error;
  if (r.device) r.device->Configure(intervalMs);
  return r.device;
}

TEST(PosixSerialDevice, SetsTheLinkSettingsAndKeepsTheOthers) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Settings the link must leave alone, and cooked-mode settings it must undo.
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.master(), &before), 0);
  before.c_cflag |= CRTSCTS | HUPCL | PARENB | CSTOPB;
  before.c_iflag |= IXOFF | ICRNL | IXON;
  // PtyPair leaves the terminal raw, so cooked mode is switched back on to give Configure
  // something to undo.
  before.c_lflag |= ICANON | ECHO;
  // Differs from the usual 0x11, so that resetting the control characters to their defaults would
  // show.
  before.c_cc[VSTART] = 0x05;
  ::cfsetspeed(&before, B9600);
  ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &before), 0);

  SerialOpenResult r = OpenSerialDevice(pty.slavePath());
  ASSERT_TRUE(r.device);
  // A pseudo-terminal has no DTR line; configuring succeeds all the same.
  EXPECT_EQ(r.device->Configure(200), 115200);

  termios t{};
  ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B115200);
  EXPECT_EQ(::cfgetispeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // Hardware flow control, hang-up on close and the two settings below belong to the port's owner:
  // Configure must change the settings it found, not start from a blank set.
  EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), static_cast<tcflag_t>(CRTSCTS | HUPCL));
  EXPECT_EQ(t.c_iflag & IXOFF, static_cast<tcflag_t>(IXOFF));
  EXPECT_EQ(t.c_cc[VSTART], 0x05);
}

TEST(PosixSerialDevice, OpensThePortExclusively) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto device = OpenConfigured(pty, 200);
  ASSERT_TRUE(device);
  // O_NOCTTY keeps the port from becoming the test's controlling terminal, and O_NONBLOCK keeps
  // the open from waiting for a carrier.
  const int second = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (second < 0) {
    EXPECT_EQ(errno, EBUSY);
  } else {
    // Privileged users pass the exclusion; the flag must still be set.
    int exclusive = 0;
    // The exclusive flag belongs to the terminal, not to one descriptor, so the second descriptor
    // can see what the first one set.
    EXPECT_EQ(::ioctl(second, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ::close(second);
  }
}

TEST(PosixSerialDevice, OpenOfAMissingDeviceReportsTheSystemCode) {
  SerialOpenResult r = OpenSerialDevice("/dev/brevant-no-such-port");
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error, static_cast<std::uint32_t>(ENOENT));
}

TEST(PosixSerialDevice, APathThatIsNoTerminalIsRefusedAndLeftAlone) {
  testing::ScratchDir dir;
  // The contents and the modification time are compared at the end, so that a write or a
  // truncation during the refused open would be noticed.
  const std::string firmware(4096, '\x5A');
  const auto file = dir.Write("firmware.bin", firmware);
  const auto written = std::filesystem::last_write_time(file);
  // Nothing holds the other end of the pipe, so an open that waited for a peer would hang here.
  // Mode 0600 lets the owner read and write, which keeps a permission error from taking the place
  // of ENOTTY.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* kind;
  } cases[] = {{file.string(), "a regular file"},
               {"/dev/null", "a device that is no terminal"},
               {"/dev/zero", "a device that is no terminal"},
               {(dir / "pipe").string(), "a pipe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const SerialOpenResult r = OpenSerialDevice(c.path);
    EXPECT_FALSE(r.device);
    EXPECT_EQ(r.error, static_cast<std::uint32_t>(ENOTTY));
    EXPECT_EQ(r.reason, c.path + " is not a serial port: it is " + c.kind);
  }
  EXPECT_EQ(testing::ReadAll(file), firmware);
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
}

TEST(PosixSerialDevice, EachByteWithinTheIntervalKeepsTheReadOpen) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto device = OpenConfigured(pty, 200);
  ASSERT_TRUE(device);
  const auto start = Clock::now();
  // The bytes leave at about 0, 100 and 200 ms, each inside the 200 ms interval of the one before.
  // They need a thread of their own because the read below blocks.
  std::thread sender([&] {
    for (std::uint8_t b : {1, 2, 3}) {
      pty.Send({b});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::uint8_t buf[128] = {};
  // Three bytes are far from filling the 128 asked for, so only silence can complete this read.
  const ReadResult r = device->Read(buf, 128);
  const double ms = MillisSince(start);
  // Joined before the first fatal assertion: returning with the thread still joinable would end
  // the whole program.
  sender.join();
  ASSERT_EQ(r.status, ReadStatus::kComplete);
  ASSERT_EQ(r.count, 3u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[2], 3);
  // Last byte at about 200 ms, then 200 ms of silence.
  EXPECT_GE(ms, 380.0);
  // An interval counted from the start or from the first byte alone would end near 200 ms, well
  // under the lower bound; the upper one leaves room for a busy machine.
  EXPECT_LT(ms, 900.0);
}

TEST(PosixSerialDevice, CloseEndsAPendingReadAtOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto device = OpenConfigured(pty, 200);
  ASSERT_TRUE(device);
  // Declared before the future on purpose: on an early return the future is destroyed first and
  // waits for its thread, which may still be writing to this buffer.
  std::uint8_t buf[128];
  auto read = std::async(std::launch::async, [&] { return device->Read(buf, 128); });
  // With no byte the read stays pending.
  ASSERT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  const auto start = Clock::now();
  device->Close(true);
  ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(MillisSince(start), 100.0);
  EXPECT_EQ(read.get().status, ReadStatus::kAborted);
  // Closed for good: later calls fail at once.
  EXPECT_EQ(device->Read(buf, 128).status, ReadStatus::kAborted);
}

TEST(PosixSerialDevice, InterruptEndsReadsUntilResumed) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // With interval 0 a read does not wait for silence after the data, which is why the single byte
  // sent at the end completes a read of 128.
  auto device = OpenConfigured(pty, 0);
  ASSERT_TRUE(device);
  std::uint8_t buf[128];
  auto read = std::async(std::launch::async, [&] { return device->Read(buf, 128); });
  ASSERT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  device->InterruptReads();
  ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(read.get().status, ReadStatus::kAborted);
  // The interruption is a lasting state, not a single wake-up: a read begun after it also ends,
  // until ResumeReads lifts it.
  EXPECT_EQ(device->Read(buf, 128).status, ReadStatus::kAborted);  // still interrupted
  device->ResumeReads();
  ASSERT_TRUE(pty.Send({0x42}));
  const ReadResult r = device->Read(buf, 128);
  EXPECT_EQ(r.status, ReadStatus::kComplete);
  EXPECT_EQ(r.count, 1u);
}

TEST(PosixSerialDevice, VanishedDeviceFailsThePendingRead) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto device = OpenConfigured(pty, 200);
  ASSERT_TRUE(device);
  std::uint8_t buf[128];
  auto read = std::async(std::launch::async, [&] { return device->Read(buf, 128); });
  ASSERT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Closing the master hangs up the slave. The pending read has to report this as a failure with a
  // system code, not as kAborted, so that a caller can tell a pulled adapter from its own Close.
  pty.CloseMaster();
  ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const ReadResult r = read.get();
  EXPECT_EQ(r.status, ReadStatus::kFailed);
  EXPECT_NE(r.error, 0u);
}

TEST(PosixSerialDevice, WriteIsBoundedAndCloseEndsIt) {
  // Nobody reads the master: the driver's buffers fill and the write waits.
  const std::vector<std::uint8_t> big(1 << 20, 0x55);
  {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto device = OpenConfigured(pty, 200);
    ASSERT_TRUE(device);
    const auto start = Clock::now();
    // The 1 MiB block is far more than a pseudo-terminal buffers, so the write can end only by its
    // limit. The lower bound shows that it really waited the 200 ms.
    EXPECT_EQ(device->Write(big.data(), big.size(), std::chrono::milliseconds(200)),
              WriteStatus::kTimedOut);
    const double ms = MillisSince(start);
    EXPECT_GE(ms, 190.0);
    EXPECT_LT(ms, 1000.0);
  }
  {
    // A new pair, since the buffers of the first were filled by the write that timed out.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto device = OpenConfigured(pty, 200);
    ASSERT_TRUE(device);
    auto write = std::async(std::launch::async, [&] {
      // The limit of 5 s lies far beyond the waits below, so it cannot be what ends this write;
      // only Close can.
      return device->Write(big.data(), big.size(), std::chrono::seconds(5));
    });
    ASSERT_EQ(write.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const auto start = Clock::now();
    device->Close(true);
    ASSERT_EQ(write.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(MillisSince(start), 100.0);
    EXPECT_EQ(write.get(), WriteStatus::kAborted);
  }
}

TEST(PosixSerialDevice, WrittenBytesReachTheOtherEnd) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto device = OpenConfigured(pty, 200);
  ASSERT_TRUE(device);
  // The last four bytes are line feed, carriage return, XON and XOFF, which a cooked terminal may
  // translate or take as flow control. Output processing, for one, would turn 0x0A into 0x0D 0x0A.
  const std::vector<std::uint8_t> frame = {0xAA, 0x55, 0x0A, 0x0D, 0x11, 0x13};
  EXPECT_EQ(device->Write(frame.data(), frame.size(), std::chrono::seconds(5)),
            WriteStatus::kComplete);
  EXPECT_EQ(pty.Receive(frame.size()), frame);
}

// A bare name is looked up under /dev, while a full path is used as it stands, so ports outside
// /dev can be opened too.
TEST(SerialDevicePath, PrefixesPlainNamesOnly) {
  EXPECT_EQ(SerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath("/tmp/sim/port"), "/tmp/sim/port");
}

}  // namespace
}  // namespace brevant::platform
