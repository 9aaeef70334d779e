/*
 * Runs the update service against a simulated device on a real port path and checks the events it
 * publishes and the bytes that end up in flash. An observer turns events into names and
 * acknowledged byte counts under a mutex, and the test blocks on those names to step from one
 * stage to the next. The order is load, open port, DFU on, start, then close. The log and the
 * flash dump are read after the service is destroyed and the simulator stopped, respectively.
 */
#include "update/update_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

// Repeatable test content: with the default seed the bytes run 3, 34, 65 and so on. Because 31 is
// odd, 256 consecutive bytes hold every value once.
std::string Bytes(std::size_t n, unsigned seed = 3) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

// Records the kind of every event, and the bytes of each acknowledged block.
class EventLog : public UpdateObserver {
 public:
  // Events can arrive while the test's thread is waiting, so both vectors change under the mutex.
  void OnUpdateEvent(const UpdateEvent& e) override {
    std::lock_guard lock(mutex_);
    // Indexed by the variant's index, so the names must stand in the order of its alternatives.
    // The assertion below compares only the number of entries, not their order.
    static const char* const kNames[] = {"PortOpening",
                                         "PortOpened",
                                         "PortOpenFailed",
                                         "PortClosed",
                                         "ConnectionClosed",
                                         "FirmwarePathShown",
                                         "ImageLoadFailed",
                                         "ImageShown",
                                         "ImageReloadSkipped",
                                         "DfuOn",
                                         "DfuOff",
                                         "ExecuteInformation",
                                         "UpdateReady",
                                         "ReplyRejected",
                                         "StartRefused",
                                         "EraseRefused",
                                         "StartAccepted",
                                         "EraseStarted",
                                         "Erased",
                                         "EraseFailed",
                                         "BlockAcknowledged",
                                         "BlockRefused",
                                         "Finished",
                                         "TimedOut",
                                         "ProtocolError",
                                         "DeviceRestarted",
                                         "RestartedBeforeErase",
                                         "SystemModeInTransfer",
                                         "WriteFailed",
                                         "TransferEnded",
                                         "FrameSent",
                                         "FrameReceived"};
    static_assert(std::size(kNames) == std::variant_size_v<UpdateEvent>);
    const std::string name = kNames[e.index()];
    // Stored even when the name is folded into a run, so three acknowledgements give three entries
    // here but one name.
    if (const auto* ack = std::get_if<ev::BlockAcknowledged>(&e)) acked.push_back(ack->bytes);
    // Runs of acknowledgements count once.
    if (names.empty() || names.back() != name || name != "BlockAcknowledged") names.push_back(name);
    cv_.notify_all();
  }
  // Searches everything logged so far, so an event that came before the call counts at once, and a
  // second occurrence of a name cannot be waited for. Returns false after ten seconds.
  bool WaitFor(const std::string& name) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return std::find(names.begin(), names.end(), name) != names.end(); });
  }
  // Public and read without the mutex, which is why the test destroys the service before comparing
  // them.
  std::vector<std::string> names;
  std::vector<std::uint32_t> acked;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

TEST(UpdateService, PublishesTheUpdateAsEvents) {
  testing::ScratchDir dir;
  const auto f = dir.Write("a.bin", Bytes(600));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  // Declared before the service, so an early return from a failed assertion destroys the service
  // first, while its observer still exists.
  EventLog log;
  ServiceOptions o;
  o.readIntervalMs = 0;
  auto c = std::make_unique<UpdateService>(o);
  c->AddObserver(log);
  ASSERT_TRUE(c->LoadFirmware(f.string()));
  ASSERT_TRUE(c->OpenPort(sim.PortPath()));
  c->SwitchDfu(true);
  ASSERT_TRUE(log.WaitFor("DfuOn"));
  EXPECT_EQ(c->StartUpdate(), StartOutcome::kStarted);
  // The transfer's end is the last event the transfer publishes.
  ASSERT_TRUE(log.WaitFor("TransferEnded"));
  c->ClosePort();
  c.reset();
  // The path and image appear twice: once for the load above, and again after the execute
  // information, which reloads the firmware.
  EXPECT_EQ(log.names, (std::vector<std::string>{
                           "FirmwarePathShown", "ImageShown", "PortOpening", "PortOpened",
                           "ExecuteInformation", "UpdateReady", "FirmwarePathShown", "ImageShown",
                           "DfuOn", "StartAccepted", "EraseStarted", "Erased", "BlockAcknowledged",
                           "Finished", "TransferEnded", "PortClosed"}));
  // The counts are running totals: two full blocks of 256, then the remaining 88 bytes reach 600.
  EXPECT_EQ(log.acked, (std::vector<std::uint32_t>{256, 512, 600}));
  sim.Stop();
  // The execute information made the service send no DFU frame.
  EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_on"), "1");
}

// The window's Start: a file's addresses are the board's, with APROM at 0.
// An image that does not lie in APROM loads (its size shows) but is never
// started; one linked above 0 goes to its place, the bytes before it 0x00.
TEST(UpdateService, StartSendsAFileAtItsAddressesAndRefusesOneOutsideAprom) {
  testing::ScratchDir dir;
  // 0x08000000 (type 04 0x0800), and 0x1C00: two bytes each.
  const auto outside = dir.Write("far.hex", ":020000040800F2\n:020000001122CB\n:00000001FF\n");
  // Two bytes, 11 and 22, at address 0x1C00. The record's bytes sum to 0x51, so its checksum is
  // 0xAF.
  const auto placed = dir.Write("boot.hex", ":021C00001122AF\n:00000001FF\n");
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--dump", sim.Dir() + "/flash.bin"}));
  EventLog log;
  ServiceOptions o;
  o.readIntervalMs = 0;
  auto c = std::make_unique<UpdateService>(o);
  c->AddObserver(log);
  ASSERT_TRUE(c->LoadFirmware(outside.string()));
  ASSERT_TRUE(c->OpenPort(sim.PortPath()));
  c->SwitchDfu(true);
  ASSERT_TRUE(log.WaitFor("DfuOn"));
  EXPECT_EQ(c->StartUpdate(), StartOutcome::kOutsideAprom);
  EXPECT_TRUE(log.WaitFor("StartRefused"));

  // The port is still open and DFU still on after the refusal, so a new image is enough to start.
  ASSERT_TRUE(c->LoadFirmware(placed.string()));
  EXPECT_EQ(c->StartUpdate(), StartOutcome::kStarted);
  ASSERT_TRUE(log.WaitFor("Finished"));
  c->ClosePort();
  c.reset();
  sim.Stop();
  const std::string flash = testing::ReadAll(sim.Dir() + "/flash.bin");
  // Must hold before the substr below, which throws when its start lies past the end of the
  // string.
  ASSERT_GE(flash.size(), 0x1C02u);
  EXPECT_EQ(flash.substr(0x1C00, 2), "\x11\x22");
  // The first nonzero byte is the image's own 0x11, so all 7168 bytes before it are 0x00.
  EXPECT_EQ(flash.find_first_not_of('\0'), 0x1C00u);
}

}  // namespace
}  // namespace brevant
