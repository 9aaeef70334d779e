// The serial link on a network port, against a serial server played by the
// test on 127.0.0.1: a connection the server ends takes the same re-open
// path as a vanished local device.

#include <gtest/gtest.h>

#include <array>
#include <future>

#include "platform/loopback_server.h"
#include "serial/serial_link.h"
#include "trace/trace_capture.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;

TEST(SerialLinkNetwork, AnEndedConnectionIsReopenedByName) {
  test::LoopbackServer server;
  ASSERT_TRUE(server.ok());
  const std::string name = server.Name("tcp");
  test::TraceCapture traces;
  SerialLink link;
  link.SetPortName(name);
  ASSERT_TRUE(link.OpenComPort(name));
  link.SetOpenedByCommand(true);
  ASSERT_TRUE(server.Accept());

  // The receive thread's part, until bytes arrive on a new connection.
  std::atomic<bool> done{false};
  std::promise<std::vector<std::uint8_t>> got;
  std::thread reader([&] {
    bool delivered = false;
    while (!done.load()) {
      std::array<std::uint8_t, SerialLink::kReadMax> buffer{};
      const platform::ReadResult read = link.ReadComPort(buffer);
      if (read.status == platform::ReadStatus::kComplete && !delivered) {
        got.set_value({buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.count)});
        delivered = true;
      }
    }
  });

  server.CloseConnection();  // the server drops the connection
  const bool reconnected = server.Accept();
  EXPECT_TRUE(reconnected);
  if (reconnected) {
    // Opening purges: only bytes sent after it has been traced are kept.
    EXPECT_TRUE(traces.WaitFor(name + " opened!", 2));
    EXPECT_TRUE(traces.WaitFor("BaudRate:115200", 2));
    EXPECT_TRUE(server.Send({0x01, 0xFF, 0x02}));
  }
  auto received = got.get_future();
  const bool arrived = received.wait_for(5s) == std::future_status::ready;
  done = true;
  link.InterruptReads();
  reader.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(received.get(), (std::vector<std::uint8_t>{0x01, 0xFF, 0x02}));
  link.Close();
}

}  // namespace
}  // namespace brevant
