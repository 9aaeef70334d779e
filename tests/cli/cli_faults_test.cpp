// brevant-cli flash against a device that misbehaves and against hostile
// files: for every fault, the exit code, the words of the failure, and
// whether the simulator's flash holds the image. Exit 0 must always mean
// that the checked image is on the board.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "image/sha256.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using test::CliRun;
using test::RunCli;
using test::Watch;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Image(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7 * seed) ^ (i >> 8));
  return s;
}

// The digest of what the simulator's flash holds when the image is on it:
// whole blocks, the tail past the file zero-filled.
std::string FlashDigestOf(const std::string& image) {
  std::string padded = image + std::string((256 - image.size() % 256) % 256, '\0');
  return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(padded.data()), padded.size()));
}

// One flash of `image` against the simulator started with `simArgs`.
struct FaultRun {
  CliRun run;
  bool flashHoldsImage = false;
  std::map<std::string, std::string> report;
};

FaultRun FlashAgainst(const std::vector<std::string>& simArgs, const std::string& image,
                      const Watch& watch = {}, const std::string& name = "fw.bin") {
  testing::ScratchDir dir;
  const auto fw = dir.Write(name, image);
  simtest::SimProcess sim;
  auto args = simArgs;
  args.insert(args.end(), {"--baud", "0"});
  FaultRun r;
  EXPECT_TRUE(sim.Start(args));
  r.run = RunCli({"flash", "--json", "--connect-timeout=3000", "-p", sim.PortPath(), fw.string()},
                 watch);
  sim.Stop();
  r.report = sim.ReadReport();
  r.flashHoldsImage = r.report["flash_sha256"] == FlashDigestOf(image);
  return r;
}

TEST(CliFaults, EachMisbehaviourOfTheDeviceFailsWithItsCauseOrLeavesTheImage) {
  const std::string image = Image(16 * 1024);
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    int exitCode;
    const char* words;      // in standard error
    bool flashHoldsImage;   // what the simulator's flash holds afterwards
    bool successAlsoRight;  // exit 0 with the image on the board is right too
  } cases[] = {
      // 1. A stray acknowledgement after the execute information: dropped as
      // stale when it comes before the erase, a protocol error after it.
      {"stray acknowledgement",
       {"--stray-ack"},
       8,
       "answered a block that was not sent",
       false,
       true},
      // 2. Block 10 acknowledged twice and the last block refused: the
      // refusal comes while DFU off is awaited, and still counts.
      {"second acknowledgement hides a refused last block",
       {"--dup-ack-at", "10", "--refuse-addr", "0x3F00"},
       8,
       "answered a block that was not sent",
       false,
       false},
      {"second acknowledgement alone",
       {"--dup-ack-at", "10"},
       8,
       "answered a block that was not sent",
       true,
       false},
      // 3. A loader that restarts mid-transfer.
      {"execute information again",
       {"--exec-again-at", "5"},
       8,
       "restarted during the update",
       false,
       false},
      // 4. The late erase reply of an interrupted run, before this run's erase.
      {"late erase reply of an earlier run", {"--late-erase-reply", "0"}, 0, "", true, false},
      {"late erase reply during the DFU on replies",
       {"--late-erase-reply", "0", "--exec-delay", "300"},
       0,
       "",
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FaultRun r = FlashAgainst(c.simArgs, image);
    if (c.successAlsoRight && r.run.exitCode == 0) {
      EXPECT_TRUE(r.flashHoldsImage) << r.run.err;
      continue;
    }
    EXPECT_EQ(r.run.exitCode, c.exitCode) << r.run.err;
    EXPECT_TRUE(Has(r.run.err, c.words)) << r.run.err;
    EXPECT_EQ(r.flashHoldsImage, c.flashHoldsImage) << r.run.err;
    if (c.exitCode == 0) {
      EXPECT_TRUE(Has(r.run.out,
                      "\"file_sha256\":\"" +
                          Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(image.data()),
                                              image.size())) +
                          "\""))
          << r.run.out;
    }
  }
}

// 5. Replaced, before the device is ready, by a file of the same size and
// 16-bit sum: two bytes swapped.
TEST(CliFaults, AFileWithTheSameSizeAndSumIsStillAnotherImage) {
  testing::ScratchDir dir;
  const std::string checked = "APP-1.2" + Image(1000);
  std::string swapped = checked;
  std::swap(swapped[4], swapped[6]);
  const auto fw = dir.Write("fw.bin", checked);
  const auto other = dir.Write("other.bin", swapped);
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--exec-delay", "800"}));
  Watch w;
  w.onOutput = [&](const std::string&, const std::string& err, pid_t) {
    if (!Has(err, "opened")) return false;
    std::filesystem::rename(other, fw);
    return true;
  };
  const auto run = RunCli({"flash", "--json", "-p", sim.PortPath(), fw.string()}, w);
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_TRUE(Has(run.err, "changed while")) << run.err;
  sim.Stop();
  EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), "0");
}

// 6. HEX files no toolchain writes are refused, with the line.
TEST(CliFaults, CorruptHexRecordsAreRefusedWithTheirLine) {
  const std::string data = ":10000000000102030405060708090A0B0C0D0E0F78\n";
  struct Case {
    const char* name;
    std::string text;
    const char* words;
  } cases[] = {
      {"extended address with a wrong digit and checksum",
       ":020000040001FA\n" + data + ":00000001FF\n", "line 1: the record's checksum is wrong"},
      {"data record type corrupted to 06",
       ":020000040000FA\n:10000006000102030405060708090A0B0C0D0E0F72\n:00000001FF\n",
       "line 2: has record type 06"},
      {"characters after the checksum", data.substr(0, data.size() - 1) + "00\n:00000001FF\n",
       "line 1: has characters after the record's checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    const auto hex = dir.Write("fw.hex", c.text);
    const auto run = RunCli({"info", hex.string()});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_TRUE(Has(run.err, c.words)) << run.err;
  }
}

TEST(CliFaults, AHugeHexFileIsRefusedBeforeItIsRead) {
  testing::ScratchDir dir;
  const auto hex = dir.Write("big.hex", "");
  ASSERT_EQ(truncate(hex.c_str(), 1LL << 30), 0);  // 1 GiB, sparse
  const auto start = std::chrono::steady_clock::now();
  const auto run = RunCli({"info", hex.string()});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_TRUE(Has(run.err, "16777216")) << run.err;
  EXPECT_LT(took, std::chrono::seconds(2));
}

// 8. A signal once the device answered the last block loses nothing.
TEST(CliFaults, ASignalAfterTheLastAnswerWaitsForTheResult) {
  const std::string image = Image(4096);
  Watch w;
  w.onOutput = [&](const std::string&, const std::string& err, pid_t pid) {
    if (!Has(err, "Written")) return false;
    kill(pid, SIGINT);
    return true;
  };
  const FaultRun r = FlashAgainst({}, image, w);
  EXPECT_EQ(r.run.exitCode, 0) << r.run.err;
  EXPECT_TRUE(Has(r.run.out, "\"result\":\"ok\"")) << r.run.out;
  EXPECT_TRUE(Has(r.run.out, "\"dfu_exit_confirmed\":true")) << r.run.out;
  EXPECT_TRUE(r.flashHoldsImage);
}

// For random faults of the simulator, exit 0 implies that the simulator's
// flash holds the image.
TEST(CliFaults, ExitZeroAlwaysMeansTheImageIsOnTheBoard) {
  const std::string image = Image(3000, 7);
  const std::vector<std::vector<std::string>> faults = {
      {"--stray-ack"},          {"--dup-ack-at", "3"},       {"--refuse-addr", "0x0800"},
      {"--exec-again-at", "2"}, {"--late-erase-reply", "0"}, {"--late-erase-reply", "40"},
      {"--drop-reply-at", "4"}, {"--corrupt-reply-at", "1"}, {"--noise"},
      {"--exec-delay", "100"},  {"--fail-write-at", "6"},    {"--order", "dfu-first"},
  };
  int successes = 0;
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 random(seed);
    std::vector<std::string> args;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
      const auto& f = faults[random() % faults.size()];
      args.insert(args.end(), f.begin(), f.end());
    }
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const FaultRun r = FlashAgainst(args, image);
    if (r.run.exitCode == 0) {
      ++successes;
      EXPECT_TRUE(r.flashHoldsImage) << r.run.err;
    } else {
      EXPECT_TRUE(Has(r.run.out, "\"result\":")) << r.run.out;
    }
  }
  RecordProperty("successes", successes);
}

}  // namespace
}  // namespace brevant
