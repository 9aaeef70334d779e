#include "serial/serial_link.h"

#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/pty_pair.h"
#include "platform/system_error.h"
#include "serial/fake_serial_device.h"
#include "trace/trace_capture.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;
using test::FakeDeviceFactory;
using test::MillisSince;
using test::PtyPair;
using test::TraceCapture;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// One ReadComPort: what it said, and the bytes it said came.
struct Read {
  platform::ReadResult result;
  std::vector<std::uint8_t> bytes;
};

Read ReadOnce(SerialLink& link) {
  std::array<std::uint8_t, SerialLink::kReadMax> buffer{};
  const platform::ReadResult result = link.ReadComPort(buffer);
  const std::size_t n = result.status == platform::ReadStatus::kComplete ? result.count : 0;
  return {result, {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)}};
}

platform::ReadStatus ReadStatusOf(SerialLink& link) {
  return ReadOnce(link).result.status;
}

// The returned function keeps a reference, so the factory must outlive the link; the tests declare
// it first.
SerialLink::DeviceFactory Using(FakeDeviceFactory& f) {
  return [&f](const std::string& path) { return f(path); };
}

// Counts CPU time of the calling thread only, so both samples of a measurement must be taken on
// the thread being measured. Time spent asleep adds nothing.
double ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST(SerialLink, FailedOpenTracesTheCodeAndLeavesTheHandleInvalid) {
  // A bare name is looked up under /dev, while a name that is already an absolute path is used
  // unchanged.
  struct Case {
    std::string name, path;
  } cases[] = {{"ttyBrevantMissing", "/dev/ttyBrevantMissing"},
               {"/tmp/brevant-missing-port", "/tmp/brevant-missing-port"}};
  for (const auto& c : cases) {
    TraceCapture traces;
    SerialLink link;
    EXPECT_FALSE(link.OpenComPort(c.name));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.LastOpenError(), static_cast<std::uint32_t>(ENOENT));
    const auto lines = traces.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string head = "Failed to open " + c.path + ";Error code:2 (";
    // rfind with position 0 can match only at the start, which makes this a starts-with check. The
    // time of day after it varies, so only its length is compared.
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].size(), head.size() + 11) << lines[0];  // HH:MM:SS) CR LF
    EXPECT_EQ(lines[1], platform::SystemErrorText(ENOENT) + "\r\n");
  }
}

TEST(SerialLink, OpenTracesThePortAndItsSpeed) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TraceCapture traces;
  SerialLink link;
  ASSERT_TRUE(link.OpenComPort(pty.slavePath()));
  EXPECT_TRUE(link.IsOpen());
  const auto lines = traces.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind(pty.slavePath() + " opened! (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("BaudRate:115200 (", 0), 0u) << lines[1];
  // A pseudo-terminal has no low latency mode to ask for, and the trace says so.
  EXPECT_EQ(
      lines[2].rfind("Low latency mode not supported: " + platform::SystemErrorText(ENOTTY), 0), 0u)
      << lines[2];
  // Both ends of a pseudo-terminal share one set of terminal settings, so the speed set through
  // the slave can be read at the master.
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B115200);
}

TEST(SerialLink, DiscardsWhatTheDeviceSentBeforeTheOpen) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Make sure the stale bytes are in the port's input queue before the open.
  const int early = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(early, 0);
  ASSERT_TRUE(pty.Send({0xEE, 0xEE, 0xEE}));
  pollfd p{early, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);

  SerialLink link;
  ASSERT_TRUE(link.OpenComPort(pty.slavePath()));
  ::close(early);
  link.SetReadIntervalOverride(0);
  const auto reply = Bytes(6, 0x10);
  ASSERT_TRUE(pty.Send(reply));
  std::array<std::uint8_t, SerialLink::kReadMax> buffer;
  buffer.fill(0xEE);
  const platform::ReadResult read = link.ReadComPort(buffer);
  ASSERT_EQ(read.status, platform::ReadStatus::kComplete);
  ASSERT_EQ(read.count, reply.size());
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 6), reply);
  EXPECT_EQ(buffer[6], 0xEE);  // nothing past the bytes that came is written
}

TEST(SerialLink, ReadCompletesByTheReadIntervalRule) {
  struct Case {
    const char* what;
    bool reopenWhileOpen;
    std::optional<int> overrideMs;
    std::size_t sent, expected;
    double minMs, maxMs;
  } cases[] = {
      {"first open: 200 ms after the last byte", false, std::nullopt, 6, 6, 190, 600},
      {"re-open while open: 20 ms", true, std::nullopt, 6, 6, 18, 150},
      {"interval 0: at once", false, 0, 6, 6, 0, 100},
      {"128 bytes: at once", false, std::nullopt, 200, 128, 0, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialLink link;
    link.SetReadIntervalOverride(c.overrideMs);
    ASSERT_TRUE(link.OpenComPort(pty.slavePath()));
    if (c.reopenWhileOpen) {
      link.SetOpenedByCommand(true);
      ASSERT_TRUE(link.OpenComPort(pty.slavePath()));
    }
    const auto sent = Bytes(c.sent);
    const auto start = Clock::now();
    ASSERT_TRUE(pty.Send(sent));
    const Read read = ReadOnce(link);
    const double ms = MillisSince(start);
    EXPECT_EQ(read.result.status, platform::ReadStatus::kComplete);
    EXPECT_EQ(read.bytes, std::vector<std::uint8_t>(sent.begin(), sent.begin() + c.expected));
    EXPECT_GE(ms, c.minMs);
    EXPECT_LT(ms, c.maxMs);
  }
}

TEST(SerialLink, CloseEndsAPendingReadAtOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TraceCapture traces;
  SerialLink link;
  ASSERT_TRUE(link.OpenComPort(pty.slavePath()));
  auto read = std::async(std::launch::async, [&] { return ReadOnce(link); });
  ASSERT_EQ(read.wait_for(100ms), std::future_status::timeout);  // no byte: still pending
  const auto start = Clock::now();
  EXPECT_TRUE(link.Close());
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
  EXPECT_LT(MillisSince(start), 100.0);
  const Read closed = read.get();
  EXPECT_EQ(closed.result.status, platform::ReadStatus::kAborted);
  EXPECT_EQ(closed.result.error, static_cast<std::uint32_t>(ECANCELED));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(traces.CountStartingWith("GetOverlappedResult error" + std::to_string(ECANCELED)), 1);
  EXPECT_FALSE(link.Close());  // nothing left to close
}

TEST(SerialLink, WritesReachTheDevice) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialLink link;
  ASSERT_TRUE(link.OpenComPort(pty.slavePath()));
  const std::vector<std::uint8_t> frame = {0xAA, 0x55, 0x00, 0x00, 0x00, 0x0E, 0x0A, 0x0D};
  EXPECT_EQ(link.WriteComPort(frame), platform::WriteStatus::kComplete);
  EXPECT_EQ(pty.Receive(frame.size()), frame);
}

TEST(SerialLink, EachWriteSaysWhatTheDeviceSaidAndATimeOutPurgesTheOutput) {
  struct Case {
    platform::WriteStatus status;
    bool purged;
  } cases[] = {{platform::WriteStatus::kTimedOut, true},
               {platform::WriteStatus::kComplete, false},
               {platform::WriteStatus::kFailed, false},
               {platform::WriteStatus::kAborted, false}};
  for (const auto& c : cases) {
    FakeDeviceFactory factory;
    auto device = factory.Prepare();
    device->writeResult = c.status;
    TraceCapture traces;
    SerialLink link(Using(factory));
    link.SetWriteTimeout(30ms);
    ASSERT_TRUE(link.OpenComPort("ttyUSB3"));
    device->purges.clear();
    const std::uint8_t frame[3] = {1, 2, 3};
    EXPECT_EQ(link.WriteComPort(frame), c.status);
    ASSERT_EQ(device->writeTimeouts.size(), 1u);
    EXPECT_EQ(device->writeTimeouts[0], 30ms);
    EXPECT_EQ(traces.CountStartingWith("Timeout[Write PENDING] ("), c.purged ? 1 : 0);
    using Purges = std::vector<std::pair<bool, bool>>;
    const Purges expected = c.purged ? Purges{{false, true}} : Purges{};
    EXPECT_EQ(device->purges, expected);
  }
}

TEST(SerialLink, AWriteWithoutAnOpenPortFailsAtOnce) {
  FakeDeviceFactory factory;
  auto device = factory.Prepare();
  SerialLink link(Using(factory));
  const std::uint8_t frame[3] = {1, 2, 3};
  EXPECT_EQ(link.WriteComPort(frame), platform::WriteStatus::kFailed);  // never opened
  ASSERT_TRUE(link.OpenComPort("ttyUSB2"));
  ASSERT_TRUE(link.Close());
  EXPECT_EQ(link.WriteComPort(frame), platform::WriteStatus::kFailed);  // closed
  EXPECT_TRUE(device->writeTimeouts.empty());  // the device was never asked
}

TEST(SerialLink, FailedReadReopensThePortByNameWithTheShortInterval) {
  FakeDeviceFactory factory;
  auto first = factory.Prepare();
  auto second = factory.Prepare();
  TraceCapture traces;
  SerialLink link(Using(factory));
  link.SetPortName("ttyUSB7");
  ASSERT_TRUE(link.OpenComPort(link.PortName()));
  link.SetOpenedByCommand(true);
  first->QueueFailure(EIO);
  const Read failed = ReadOnce(link);
  EXPECT_EQ(failed.result.status, platform::ReadStatus::kFailed);
  EXPECT_EQ(failed.result.error, static_cast<std::uint32_t>(EIO));
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(factory.Paths(), (std::vector<std::string>{"/dev/ttyUSB7", "/dev/ttyUSB7"}));
  EXPECT_EQ(first->configuredIntervals, std::vector<int>{200});
  EXPECT_EQ(first->closedWithPurge, std::optional<bool>(false));  // closed without purging
  EXPECT_EQ(second->configuredIntervals, std::vector<int>{20});
  EXPECT_EQ(traces.CountStartingWith("/dev/ttyUSB7 opened!"), 2);
  // The re-opened port delivers.
  second->QueueBytes({7, 8, 9});
  EXPECT_EQ(ReadOnce(link).bytes, (std::vector<std::uint8_t>{7, 8, 9}));
}

TEST(SerialLink, PulledDeviceIsReopenedWithoutSpinning) {
  char dirPattern[] = "/tmp/brevant-link-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(dirPattern);
  const std::filesystem::path port = dir / "port";
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(first->ok());
  std::filesystem::create_symlink(first->slavePath(), port);

  TraceCapture traces;
  SerialLink link;
  link.SetPortName(port.string());
  ASSERT_TRUE(link.OpenComPort(link.PortName()));
  link.SetOpenedByCommand(true);

  // The receive thread's part: read until bytes come.
  std::promise<std::vector<std::uint8_t>> got;
  std::atomic<bool> done{false};
  double readerCpuMs = 0;
  std::thread reader([&] {
    const double cpu0 = ThreadCpuMs();
    bool delivered = false;
    while (!done.load()) {
      Read read = ReadOnce(link);
      if (!read.bytes.empty() && !delivered) {
        got.set_value(std::move(read.bytes));
        delivered = true;
      }
    }
    readerCpuMs = ThreadCpuMs() - cpu0;
  });

  // Pull the device; it stays away for a second.
  std::filesystem::remove(port);
  first->CloseMaster();
  const auto pulled = Clock::now();
  ASSERT_TRUE(traces.WaitFor("Failed to open " + port.string()));
  std::this_thread::sleep_for(1s);  // the measurement window
  const int failedOpens = traces.CountStartingWith("Failed to open " + port.string());
  const double awayMs = MillisSince(pulled);

  // Plug it back in (a new device behind the same name).
  PtyPair second;
  ASSERT_TRUE(second.ok());
  std::filesystem::create_symlink(second.slavePath(), port);
  ASSERT_TRUE(traces.WaitFor(port.string() + " opened!", 2));
  // Opening purges: only bytes sent after the baud rate is traced are kept.
  ASSERT_TRUE(traces.WaitFor("BaudRate:", 2));
  const auto reply = Bytes(6, 0x30);
  const auto sent = Clock::now();
  ASSERT_TRUE(second.Send(reply));
  auto result = got.get_future();
  ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
  const double replyMs = MillisSince(sent);
  EXPECT_EQ(result.get(), reply);

  done = true;
  link.Close();
  reader.join();
  std::filesystem::remove_all(dir);

  // About one attempt per 50 ms, and the reader mostly asleep.
  EXPECT_GE(failedOpens, 5);
  EXPECT_LE(failedOpens, static_cast<int>(awayMs / 50.0) + 3);
  EXPECT_LT(readerCpuMs, 0.1 * awayMs) << "reader CPU " << readerCpuMs << " ms";
  EXPECT_LT(replyMs, 150.0);  // the re-opened port uses the 20 ms interval
  RecordProperty("failedOpensPerSecond", static_cast<int>(failedOpens * 1000.0 / awayMs));
  RecordProperty("readerCpuPercent", static_cast<int>(readerCpuMs * 100.0 / awayMs));
  RecordProperty("replyMs", static_cast<int>(replyMs));
}

TEST(SerialLink, ClosedPortIsNotReopenedAndTheReaderWaits) {
  FakeDeviceFactory factory;
  auto device = factory.Prepare();
  factory.Prepare();
  SerialLink link(Using(factory));
  link.SetPortName("ttyUSB1");
  ASSERT_TRUE(link.OpenComPort(link.PortName()));
  link.SetOpenedByCommand(true);
  ASSERT_TRUE(link.Close());
  EXPECT_EQ(device->closedWithPurge, std::optional<bool>(true));  // purged, then closed

  // The run flag is still set for a moment after the close: reads go on.
  int calls = 0;
  const auto start = Clock::now();
  while (MillisSince(start) < 300.0) {
    EXPECT_EQ(ReadStatusOf(link), platform::ReadStatus::kAborted);
    ++calls;
  }
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(factory.Paths().size(), 1u);  // no re-open
  EXPECT_LE(calls, 300 / 50 + 2);
}

TEST(SerialLink, InterruptedReadsEndAtOnceUntilResumed) {
  FakeDeviceFactory factory;
  auto device = factory.Prepare();
  SerialLink link(Using(factory));
  ASSERT_TRUE(link.OpenComPort("ttyUSB0"));
  auto read = std::async(std::launch::async, [&] { return ReadStatusOf(link); });
  ASSERT_TRUE(device->WaitForReads(1));
  link.InterruptReads();
  ASSERT_EQ(read.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(read.get(), platform::ReadStatus::kAborted);
  EXPECT_EQ(ReadStatusOf(link), platform::ReadStatus::kAborted);
  EXPECT_EQ(device->ReadsStarted(), 1);  // the port is left alone meanwhile
  link.ResumeReads();
  device->QueueBytes({5});
  EXPECT_EQ(ReadOnce(link).bytes, std::vector<std::uint8_t>{5});
}

}  // namespace
}  // namespace brevant
