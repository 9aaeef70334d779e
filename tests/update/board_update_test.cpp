// The board update against a device in this process: the simulator's device
// model on a pseudo-terminal, run by a thread of the test. Guard times and the
// connect time-out are injected short, so every outcome, time-outs included,
// comes without real seconds of waiting.

#include "update/board_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "update/device_in_process.h"
#include "update/exit_codes.h"
#include "update/image_stamp.h"

namespace brevant {
namespace {

// Keeps what the update reported: the steps by kind, and the failure.
class Recorded : public BoardReport {
 public:
  void Step(const BoardStep& step) override { steps.push_back(step.index()); }
  void Line(const std::string&) override {}
  void Progress(std::uint32_t bytes, std::uint32_t, double) override { lastBytes = bytes; }
  void Error(const std::string& text) override { errors.push_back(text); }
  void Warning(const std::string&) override {}

  bool Saw(std::size_t kind) const {
    return std::find(steps.begin(), steps.end(), kind) != steps.end();
  }

  std::vector<std::size_t> steps;
  std::vector<std::string> errors;
  std::uint32_t lastBytes = 0;
};

// The index of T among the alternatives of BoardStep, found at compile time from a default-made T.
// It follows when the alternatives are reordered, so the tests write no index by hand.
template <class T>
constexpr std::size_t kStep = [] {
  BoardStep step = T{};
  return step.index();
}();

// Byte i is i * 29 + 3 cut to eight bits: 3, 32, 61, and at i = 9 the sum 264 becomes 8.
// Neighbouring bytes differ, so a byte lost or moved by one place shows in a comparison.
ImageSnapshot Image(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
  return ImageSnapshot(std::move(bytes));
}

// The erase that takes 1000 ms in the table below outlasts both guard times set here, so that case
// must run into a time-out.
BoardJob JobOn(const std::string& port, const ImageSnapshot& image) {
  BoardJob job;
  job.port = port;
  job.file = "fw.bin";
  job.image = image;
  job.connectTimeoutMs = 400;
  job.guards = GuardTimes{200, 100};
  return job;
}

TEST(BoardUpdate, EachBehaviourOfTheDeviceEndsInItsOutcome) {
  const ImageSnapshot image = Image(1000);
  struct Case {
    const char* name;
    sim::DeviceConfig device;
    std::vector<std::string> expect;
    int exitCode;
    const char* result;
    std::uint64_t erases;              // erase frames the device received
    std::optional<bool> imageOnBoard;  // empty: either, by when the fault is caught
  };
  auto device = [](auto change) {
    sim::DeviceConfig d;
    change(d);
    return d;
  };
  const Case cases[] = {
      {"a device that behaves", {}, {}, EXIT_OK, "ok", 1, true},
      {"a device left in DFU mode is switched off and on, then updated",
       device([](auto& d) { d.startInDfu = true; }),
       {},
       EXIT_OK,
       "ok",
       1,
       true},
      {"no answer to the DFU switch",
       device([](auto& d) { d.silent = true; }),
       {},
       EXIT_CONNECT,
       "connect",
       0,
       false},
      {"another device than expected: nothing erased",
       device([](auto& d) { d.execText = "BOOT-1.4"; }),
       {"APP-*"},
       EXIT_DEVICE,
       "device",
       0,
       false},
      {"a nonzero system mode: nothing erased",
       device([](auto& d) { d.sysMode = 1; }),
       {},
       EXIT_CONNECT,
       "system_mode",
       0,
       false},
      {"the erase refused",
       device([](auto& d) { d.failErase = true; }),
       {},
       EXIT_ERASE,
       "erase",
       1,
       false},
      {"a block refused",
       device([](auto& d) { d.failWriteAt = 2; }),
       {},
       EXIT_WRITE,
       "write",
       1,
       false},
      {"no answer to a block: the injected guard time runs out",
       device([](auto& d) { d.dropReplyAt = 1; }),
       {},
       EXIT_TIMEOUT,
       "timeout",
       1,
       false},
      {"the erase never answered",
       device([](auto& d) { d.eraseMs = 1000; }),
       {},
       EXIT_TIMEOUT,
       "timeout",
       1,
       false},
      {"a block acknowledged twice",
       device([](auto& d) { d.dupAckAt = 1; }),
       {},
       EXIT_TIMEOUT,
       "timeout",
       1,
       std::nullopt},
      {"a restart during the transfer",
       device([](auto& d) { d.execAgainAt = 2; }),
       {},
       EXIT_TIMEOUT,
       "timeout",
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceInProcess dev(c.device);
    BoardJob job = JobOn(dev.Path(), image);
    job.expect = c.expect;
    Recorded report;
    BoardUpdate update(job, report);
    const BoardOutcome outcome = update.Run();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.message;
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.exitCode == 0, outcome.message.empty()) << outcome.message;
    if (c.exitCode != 0) {
      EXPECT_EQ(report.errors, std::vector<std::string>{outcome.message});
    }
    const sim::Device& d = dev.Stop();
    EXPECT_EQ(d.Counts().erase, c.erases);
    std::vector<std::uint8_t> padded(image.Bytes().begin(), image.Bytes().end());
    padded.resize(1024, 0);
    const auto flash = d.WrittenSpan();
    const bool onBoard = std::equal(flash.begin(), flash.end(), padded.begin(), padded.end());
    if (c.imageOnBoard) {
      EXPECT_EQ(onBoard, *c.imageOnBoard);
    }
    if (c.exitCode == 0) {
      EXPECT_TRUE(report.Saw(kStep<step::Written>));
      EXPECT_TRUE(d.DfuExited());
      EXPECT_TRUE(outcome.dfuExitConfirmed);
      EXPECT_EQ(outcome.fileSha256, image.Sha256());
    }
  }
}

TEST(BoardUpdate, APortThatIsNotThereIsAPortFailure) {
  BoardJob job = JobOn("/dev/brevant-no-such-port", Image(300));
  Recorded report;
  BoardUpdate update(job, report);
  const BoardOutcome outcome = update.Run();
  EXPECT_EQ(outcome.exitCode, EXIT_PORT);
  EXPECT_EQ(outcome.result, "port");
}

TEST(BoardUpdate, TheBoardGetsTheStampedSnapshotAndNothingElse) {
  DeviceInProcess dev({});
  std::vector<std::uint8_t> bytes(600, 0x11);
  std::fill(bytes.begin() + 0x100, bytes.begin() + 0x104, 0xFF);
  const ImageSnapshot image(bytes);
  BoardJob job = JobOn(dev.Path(), image);
  const std::string serialFile = ::testing::TempDir() + "board_update_serial";
  ::unlink(serialFile.c_str());
  job.stamp = StampSpec{0x100, StampFormat::kU32Le, 4};
  job.serialFile = serialFile;
  Recorded report;
  BoardUpdate update(job, report);
  const BoardOutcome outcome = update.Run();
  ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
  ASSERT_EQ(outcome.serial, std::optional<std::uint64_t>(1));
  const auto stamped = image.WithBytesAt(0x100, std::vector<std::uint8_t>{1, 0, 0, 0});
  ASSERT_TRUE(stamped);
  // What was meant and what was sent: the file's image, and this board's.
  EXPECT_EQ(outcome.imageSha256, stamped->Sha256());
  EXPECT_EQ(outcome.fileSha256, image.Sha256());
  const auto flash = dev.Stop().WrittenSpan();
  ASSERT_GE(flash.size(), 600u);
  EXPECT_TRUE(std::equal(stamped->Bytes().begin(), stamped->Bytes().end(), flash.begin()));
  ::unlink(serialFile.c_str());
}

// A serial file that could not give a number is found before DFU on: the
// device is never touched, and the outcome is the records' exit code.
TEST(BoardUpdate, TheSerialFileIsCheckedBeforeTheDeviceIsTouched) {
  const std::string folder = ::testing::TempDir() + "board_update_no_such_folder";
  const std::string bad = ::testing::TempDir() + "board_update_bad_serial";
  { std::ofstream(bad) << "next: 12\n"; }
  for (const std::string& serialFile : {folder + "/serial", bad}) {
    SCOPED_TRACE(serialFile);
    DeviceInProcess dev({});
    std::vector<std::uint8_t> bytes(600, 0xFF);
    BoardJob job = JobOn(dev.Path(), ImageSnapshot(bytes));
    job.stamp = StampSpec{0x100, StampFormat::kU32Le, 4};
    job.serialFile = serialFile;
    Recorded report;
    BoardUpdate update(job, report);
    const BoardOutcome outcome = update.Run();
    EXPECT_EQ(outcome.exitCode, EXIT_RECORDS) << outcome.message;
    EXPECT_EQ(outcome.result, "records");
    EXPECT_NE(outcome.message.find(serialFile), std::string::npos) << outcome.message;
    EXPECT_EQ(dev.Stop().Counts().dfuOn, 0u);
  }
  ::unlink(bad.c_str());
}

// The device's end of the line goes away after the board was checked and
// before the erase: the erase's frame cannot go out, and the board ends when
// the write says so, with the time-out's exit code, not when the erase's
// guard (the real 5 s here) runs out.
TEST(BoardUpdate, AFrameThatCannotGoOutEndsTheBoardAtOnce) {
  DeviceInProcess dev({});
  BoardJob job = JobOn(dev.Path(), Image(600));
  job.guards = GuardTimes{};
  job.stamp = StampSpec{0x100, StampFormat::kU32Le, 4};
  std::chrono::steady_clock::time_point vanished;
  job.takeSerial = [&](const SerialTakeOptions&) {
    dev.Vanish();
    vanished = std::chrono::steady_clock::now();
    return SerialTake{7, SerialProblem::kNone, {}};
  };
  Recorded report;
  BoardUpdate update(job, report);
  const BoardOutcome outcome = update.Run();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - vanished)
          .count();
  EXPECT_EQ(outcome.exitCode, EXIT_TIMEOUT) << outcome.message;
  EXPECT_EQ(outcome.result, "timeout");
  EXPECT_NE(outcome.message.find("the port failed while the erase was written, after 0 of 600"),
            std::string::npos)
      << outcome.message;
  EXPECT_EQ(outcome.serial, std::optional<std::uint64_t>(7));  // the number stays this board's
  EXPECT_LT(ms, 1000.0);
  RecordProperty("endAfterVanishMs", static_cast<int>(ms));
}

// The device vanishes as soon as its port opened: DFU on cannot go out, and
// the board fails to connect at once, not when the connect time-out (here
// 5 s) has passed without an answer.
TEST(BoardUpdate, ADfuSwitchThatCannotGoOutFailsTheConnectAtOnce) {
  DeviceInProcess dev({});
  struct VanishOnOpen : UpdateObserver {
    DeviceInProcess& dev;
    std::chrono::steady_clock::time_point at;
    explicit VanishOnOpen(DeviceInProcess& d) : dev(d) {}
    void OnUpdateEvent(const UpdateEvent& e) override {
      if (!std::holds_alternative<ev::PortOpened>(e)) return;
      dev.Vanish();
      at = std::chrono::steady_clock::now();
    }
  } vanish(dev);
  BoardJob job = JobOn(dev.Path(), Image(600));
  job.connectTimeoutMs = 5000;
  job.observer = &vanish;
  Recorded report;
  BoardUpdate update(job, report);
  const BoardOutcome outcome = update.Run();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - vanish.at)
          .count();
  EXPECT_EQ(outcome.exitCode, EXIT_CONNECT) << outcome.message;
  EXPECT_NE(outcome.message.find("the port failed while DFU on was written"), std::string::npos)
      << outcome.message;
  EXPECT_LT(ms, 1000.0);
  RecordProperty("endAfterVanishMs", static_cast<int>(ms));
}

}  // namespace
}  // namespace brevant
