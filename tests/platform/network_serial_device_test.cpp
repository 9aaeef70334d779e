// The network backend of the serial device against a server played by the
// test on 127.0.0.1: raw TCP, the Telnet session with the COM-PORT-OPTION,
// escaping on the wire, and the ends of a connection.

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/rfc2217_codec.h"
#include "platform/serial_device.h"

// After the codec: on Windows it brings windows.h, whose macros take some of
// the codec's constant names.
#include "platform/loopback_server.h"

namespace brevant::platform {
namespace {

using test::LoopbackServer;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The client's Telnet opening (Rfc2217Codec::Greeting).
const Bytes CLIENT_GREETING{0xFF, 0xFB, 0x00, 0xFF, 0xFB, 0x03, 0xFF, 0xFB,
                            0x2C, 0xFF, 0xFD, 0x00, 0xFF, 0xFD, 0x03};
const Bytes DO_COM_PORT{0xFF, 0xFD, 0x2C};

// One read, ended by an interrupt should nothing arrive within the safety
// limit.
Bytes ReadOnce(SerialDevice& device, std::size_t max = 128) {
  Bytes buffer(max);
  auto read = std::async(std::launch::async, [&] { return device.Read(buffer.data(), max); });
  if (read.wait_for(5s) != std::future_status::ready) {
    device.InterruptReads();
    read.wait();
    device.ResumeReads();
  }
  const ReadResult r = read.get();
  EXPECT_EQ(r.status, ReadStatus::kComplete) << "error " << r.error;
  buffer.resize(r.status == ReadStatus::kComplete ? r.count : 0);
  return buffer;
}

TEST(NetworkSerialDevice, RawTcpCarriesEveryByteAsItIs) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  SerialOpenResult r = OpenSerialDevice(server.Name("tcp"));
  ASSERT_TRUE(r.device) << "error " << r.error;
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(r.device->Configure(0), SERIAL_BAUD_RATE);
  r.device->Purge(true, true);

  const Bytes frame{0xAA, 0x55, 0xFF, 0x00, 0xFF};
  EXPECT_EQ(r.device->Write(frame.data(), frame.size(), 1000ms), WriteStatus::kComplete);
  EXPECT_EQ(server.Receive(frame.size()), frame);
  ASSERT_TRUE(server.Send({0xFF, 0x01, 0xFF}));
  EXPECT_EQ(ReadOnce(*r.device), (Bytes{0xFF, 0x01, 0xFF}));
}

TEST(NetworkSerialDevice, Rfc2217SetsTheLinePurgesAndEscapesBothWays) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  SerialOpenResult r = OpenSerialDevice(server.Name("rfc2217"));
  ASSERT_TRUE(r.device) << "error " << r.error;
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(server.Receive(CLIENT_GREETING.size()), CLIENT_GREETING);

  // The line settings go out once the server has agreed to the option.
  ASSERT_TRUE(server.Send(DO_COM_PORT));
  EXPECT_EQ(r.device->Configure(0), SERIAL_BAUD_RATE);
  const Bytes settings = Rfc2217Codec().LineSettings(115200);
  EXPECT_EQ(server.Receive(settings.size()), settings);

  // Opening purges: what the device sent before the server's answer is
  // dropped, what follows it is data.
  auto purge = std::async(std::launch::async, [&] { r.device->Purge(true, true); });
  EXPECT_EQ(server.Receive(7), (Bytes{0xFF, 0xFA, 0x2C, 0x0C, 0x03, 0xFF, 0xF0}));
  ASSERT_TRUE(server.Send({0x01, 0x02, 0xFF, 0xFF,                    // stale bytes
                           0xFF, 0xFA, 0x2C, 0x70, 0x03, 0xFF, 0xF0,  // the purge answer
                           0x10, 0xFF, 0xFF, 0x20}));
  ASSERT_EQ(purge.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ReadOnce(*r.device), (Bytes{0x10, 0xFF, 0x20}));

  const Bytes block{0xFF, 0xFF, 0x00, 0xFF};
  EXPECT_EQ(r.device->Write(block.data(), block.size(), 1000ms), WriteStatus::kComplete);
  EXPECT_EQ(server.Receive(7), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}));

  // A negotiation request in the middle of data is answered by the reader.
  ASSERT_TRUE(server.Send({0x30, 0xFF, 0xFD, 0x18, 0x31}));
  Bytes got = ReadOnce(*r.device);
  if (got.size() < 2) {
    const Bytes more = ReadOnce(*r.device);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(got, (Bytes{0x30, 0x31}));
  EXPECT_EQ(server.Receive(3), (Bytes{0xFF, 0xFC, 0x18}));

  // Closing with a purge asks the server to purge, then hangs up.
  r.device->Close(true);
  Bytes last;
  EXPECT_TRUE(server.AwaitPeerClose(&last));
  EXPECT_EQ(last, (Bytes{0xFF, 0xFA, 0x2C, 0x0C, 0x03, 0xFF, 0xF0}));
}

TEST(NetworkSerialDevice, AServerWithoutTheOptionLeavesTheLineAlone) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  SerialOpenResult r = OpenSerialDevice(server.Name("rfc2217"));
  ASSERT_TRUE(r.device);
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(server.Receive(CLIENT_GREETING.size()), CLIENT_GREETING);
  ASSERT_TRUE(server.Send({0xFF, 0xFE, 0x2C}));  // DONT COM-PORT-OPTION
  r.device->Configure(0);
  r.device->Purge(true, true);
  // Only the acknowledgement of the refusal went out: no settings, no purge.
  EXPECT_EQ(server.Receive(16, 300), (Bytes{0xFF, 0xFC, 0x2C}));
  bool told = false;
  for (const std::string& note : r.device->TakeNotes()) {
    told = told || note.find("refused the COM-PORT-OPTION") != std::string::npos;
  }
  EXPECT_TRUE(told);
}

TEST(NetworkSerialDevice, CloseAndInterruptEndAPendingReadAtOnce) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  SerialOpenResult r = OpenSerialDevice(server.Name("tcp"));
  ASSERT_TRUE(r.device);
  ASSERT_TRUE(server.Accept());
  r.device->Configure(0);

  Bytes buffer(16);
  auto interrupted =
      std::async(std::launch::async, [&] { return r.device->Read(buffer.data(), buffer.size()); });
  r.device->InterruptReads();
  ASSERT_EQ(interrupted.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(interrupted.get().status, ReadStatus::kAborted);
  r.device->ResumeReads();

  auto closed =
      std::async(std::launch::async, [&] { return r.device->Read(buffer.data(), buffer.size()); });
  // Closing waits for the read to let go, so it cannot return before it.
  r.device->Close(false);
  ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(closed.get().status, ReadStatus::kAborted);
  EXPECT_TRUE(server.AwaitPeerClose());
  EXPECT_EQ(r.device->Read(buffer.data(), buffer.size()).status, ReadStatus::kAborted);
}

TEST(NetworkSerialDevice, InterruptedReadsEndEvenWithDataWaiting) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  SerialOpenResult r = OpenSerialDevice(server.Name("tcp"));
  ASSERT_TRUE(r.device);
  ASSERT_TRUE(server.Accept());
  r.device->Configure(0);
  // One segment: once its first byte is read, the second is waiting.
  ASSERT_TRUE(server.Send({0x42, 0x43}));
  EXPECT_EQ(ReadOnce(*r.device, 1), (Bytes{0x42}));
  r.device->InterruptReads();
  Bytes buffer(16);
  EXPECT_EQ(r.device->Read(buffer.data(), buffer.size()).status, ReadStatus::kAborted);
  r.device->ResumeReads();
  EXPECT_EQ(ReadOnce(*r.device), (Bytes{0x43}));
}

TEST(NetworkSerialDevice, AConnectionTheServerEndsFailsTheRead) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  SerialOpenResult r = OpenSerialDevice(server.Name("rfc2217"));
  ASSERT_TRUE(r.device);
  ASSERT_TRUE(server.Accept());
  Bytes buffer(16);
  auto read =
      std::async(std::launch::async, [&] { return r.device->Read(buffer.data(), buffer.size()); });
  server.CloseConnection();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  const ReadResult result = read.get();
  EXPECT_EQ(result.status, ReadStatus::kFailed);
  EXPECT_NE(result.error, 0u);
}

TEST(NetworkSerialDevice, DataSentJustBeforeTheServerClosesIsReadThenTheReadFails) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  SerialOpenResult r = OpenSerialDevice(server.Name("tcp"));
  ASSERT_TRUE(r.device);
  ASSERT_TRUE(server.Accept());
  r.device->Configure(0);
  ASSERT_TRUE(server.Send({0x10, 0x20, 0x30}));
  server.CloseConnection();

  Bytes got;
  ReadResult last;
  auto reads = std::async(std::launch::async, [&] {
    for (;;) {
      std::uint8_t buffer[16];
      last = r.device->Read(buffer, 1);  // one byte a read: the end comes after the data
      if (last.status != ReadStatus::kComplete) return;
      got.insert(got.end(), buffer, buffer + last.count);
    }
  });
  if (reads.wait_for(5s) != std::future_status::ready) {
    r.device->InterruptReads();
    reads.wait();
    FAIL() << "the end of the connection was not noticed";
  }
  EXPECT_EQ(got, (Bytes{0x10, 0x20, 0x30}));
  EXPECT_EQ(last.status, ReadStatus::kFailed);
}

TEST(NetworkSerialDevice, OpenFailuresCarryTheSystemCode) {
  std::uint16_t freePort = 0;
  {
    LoopbackServer gone;  // a port nothing listens on once it is closed
    ASSERT_TRUE(gone.ok());
    freePort = gone.port();
  }
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(freePort);
  struct Case {
    std::string name;
    std::uint32_t error;
  } cases[] = {
      {refused, test::kConnectionRefused},
      {"rfc2217://127.0.0.1", test::kInvalidPortName},
      {"telnet://127.0.0.1:23", test::kInvalidPortName},
  };
  for (const Case& c : cases) {
    const SerialOpenResult r = OpenSerialDevice(c.name);
    EXPECT_FALSE(r.device) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace brevant::platform
