// The simulator as a process, driven over its pty by a host-side client that
// composes frames with the updater's composer and decodes replies with the
// updater's parser.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "image/sha256.h"
#include "sim_harness.h"

namespace brevant::simtest {
namespace {

using Clock = std::chrono::steady_clock;

Bytes ExecInfoReply(const std::string& text16) {
  Bytes frame{0xAA, 0x55, 0x14, 0x02, 0x8E};
  std::uint8_t sum = 0x14 + 0x02 + 0x8E;
  for (std::size_t i = 0; i < 16; ++i) {
    const auto b = static_cast<std::uint8_t>(i < text16.size() ? text16[i] : 0);
    frame.push_back(b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  frame.push_back(sum);
  return frame;
}

const Bytes DFU_ON = CommandFrame(0x01, 0x01);
const Bytes DFU_OFF = CommandFrame(0x01, 0x00);
const Bytes ERASE = CommandFrame(0x07, 0x01);

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(SimProcess, NormalPathStoresTheBlocksAndReportsThem) {
  SimProcess sim;
  const std::string link = sim.Dir() + "/port";
  const std::string dump = sim.Dir() + "/flash.bin";
  ASSERT_TRUE(sim.Start({"--baud", "0", "--link", link, "--dump", dump}));
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.PortPath());

  HostPort host;
  ASSERT_TRUE(host.Open(link));
  const Bytes firstAnswer = Concat({ExecInfoReply("SIM-1.0"), DFU_ON_REPLY});
  ASSERT_TRUE(host.Send(DFU_ON));
  EXPECT_EQ(host.ReadBytes(firstAnswer.size()), firstAnswer);
  // The updater sends DFU on again when the execute information arrives.
  ASSERT_TRUE(host.Send(DFU_ON));
  EXPECT_EQ(host.ReadBytes(6), DFU_ON_REPLY);
  ASSERT_TRUE(host.Send(ERASE));
  EXPECT_EQ(host.ReadBytes(6), ERASE_OK_REPLY);

  Bytes image;
  for (std::uint32_t i = 0; i < 5; ++i) {
    const Bytes block = PatternBlock(i);
    image.insert(image.end(), block.begin(), block.end());
    ASSERT_TRUE(host.Send(BlockFrame(i * 256, block)));
    EXPECT_EQ(host.ReadBytes(6), WRITE_OK_REPLY) << "block " << i;
  }
  ASSERT_TRUE(host.Send(DFU_OFF));
  EXPECT_EQ(host.ReadBytes(6), DFU_OFF_REPLY);

  const ExitStatus status = sim.Stop();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link));

  auto report = sim.ReadReport();
  EXPECT_EQ(report["frames_received.dfu_on"], "2");
  EXPECT_EQ(report["frames_received.dfu_off"], "1");
  EXPECT_EQ(report["frames_received.erase"], "1");
  EXPECT_EQ(report["frames_received.write"], "5");
  EXPECT_EQ(report["frames_received.other"], "0");
  EXPECT_EQ(report["bad_frames"], "0");
  EXPECT_EQ(report["stray_bytes"], "0");
  EXPECT_EQ(report["blocks_written"], "5");
  EXPECT_EQ(report["written_length"], "1280");
  EXPECT_EQ(report["flash_sha256"], Sha256Hex(image));
  EXPECT_EQ(report["dfu_exited"], "true");

  std::ifstream in(dump, std::ios::binary);
  const Bytes dumped{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(dumped, image);
}

TEST(SimProcess, FirstDfuOnAnswersInTheChosenOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<ReplyEvent> events;
    std::string execText;
    std::uint8_t sysMode;  // the parser's value after the events (2 when none arrived)
  } cases[] = {
      {{}, {REPLY_EXEC_INFO, REPLY_DFU_ON}, "SIM-1.0", 2},
      {{"--order", "dfu-first"}, {REPLY_DFU_ON, REPLY_EXEC_INFO}, "SIM-1.0", 2},
      {{"--exec-text", "V2.5-abcdefghijklmnop", "--sysmode", "3"},
       {REPLY_EXEC_INFO, REPLY_SYS_MODE, REPLY_DFU_ON},
       "V2.5-abcdefghijk",
       3},
      {{"--order=dfu-first", "--sysmode", "0"},
       {REPLY_DFU_ON, REPLY_EXEC_INFO, REPLY_SYS_MODE},
       "SIM-1.0",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"--baud", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimProcess sim;
    ASSERT_TRUE(sim.Start(args));
    HostPort host;
    ASSERT_TRUE(host.Open(sim.PortPath()));
    ASSERT_TRUE(host.Send(DFU_ON));
    EXPECT_EQ(host.ReadEvents(c.events.size()), c.events);
    EXPECT_EQ(host.Parser().ExecText(), c.execText);
    EXPECT_EQ(host.Parser().SystemMode(), c.sysMode);
    // Already in DFU mode: the DFU on reply alone, then DFU off leaves the mode.
    ASSERT_TRUE(host.Send(Concat({DFU_ON, DFU_OFF})));
    EXPECT_EQ(host.ReadBytes(12), Concat({DFU_ON_REPLY, DFU_OFF_REPLY}));
    EXPECT_EQ(sim.Stop().code, 0);
    EXPECT_EQ(sim.ReadReport()["dfu_exited"], "true");
  }
}

// Blocks 0 to 3 after an erase; each case names what the device answers.
TEST(SimProcess, FaultSwitchesStrikeWhereTheySay) {
  struct Case {
    std::vector<std::string> args;
    Bytes eraseReply;
    std::vector<Bytes> blockReplies;  // an empty entry: no reply to that block
    std::string blocksWritten;
  } cases[] = {
      {{"--fail-erase"},
       ERASE_FAIL_REPLY,
       {WRITE_FAIL_REPLY, WRITE_FAIL_REPLY, WRITE_FAIL_REPLY, WRITE_FAIL_REPLY},
       "0"},
      {{"--fail-write-at", "2"},
       ERASE_OK_REPLY,
       {WRITE_OK_REPLY, WRITE_OK_REPLY, WRITE_FAIL_REPLY, WRITE_OK_REPLY},
       "3"},
      {{"--drop-reply-at", "1"},
       ERASE_OK_REPLY,
       {WRITE_OK_REPLY, {}, WRITE_OK_REPLY, WRITE_OK_REPLY},
       "4"},
      {{"--corrupt-reply-at", "3"},
       ERASE_OK_REPLY,
       {WRITE_OK_REPLY, WRITE_OK_REPLY, WRITE_OK_REPLY, {0xAA, 0x55, 0x04, 0x08, 0x01, 0x0E}},
       "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"--baud", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimProcess sim;
    ASSERT_TRUE(sim.Start(args));
    HostPort host;
    ASSERT_TRUE(host.Open(sim.PortPath()));
    ASSERT_TRUE(host.Send(DFU_ON));
    ASSERT_EQ(host.ReadBytes(28).size(), 28u);
    ASSERT_TRUE(host.Send(ERASE));
    EXPECT_EQ(host.ReadBytes(6), c.eraseReply);
    // Each block goes out alone; a dropped reply shows as the next block's
    // reply coming first, since the stream carries nothing in between.
    Bytes expected;
    for (std::uint32_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(host.Send(BlockFrame(i * 256, PatternBlock(i))));
      expected.insert(expected.end(), c.blockReplies[i].begin(), c.blockReplies[i].end());
      if (!c.blockReplies[i].empty()) {
        EXPECT_EQ(host.ReadBytes(6), c.blockReplies[i]) << "block " << i;
      }
    }
    ASSERT_TRUE(host.Send(DFU_OFF));
    EXPECT_EQ(host.ReadBytes(6), DFU_OFF_REPLY);
    EXPECT_EQ(sim.Stop().code, 0);
    auto report = sim.ReadReport();
    EXPECT_EQ(report["frames_received.write"], "4");
    EXPECT_EQ(report["blocks_written"], c.blocksWritten);
  }
}

TEST(SimProcess, NoiseNeverHoldsAStartByteAndHidesNoReply) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--noise"}));
  HostPort host;
  ASSERT_TRUE(host.Open(sim.PortPath()));
  ASSERT_TRUE(host.Send(Concat({DFU_ON, ERASE})));
  EXPECT_EQ(host.ReadEvents(3),
            (std::vector<ReplyEvent>{REPLY_EXEC_INFO, REPLY_DFU_ON, REPLY_ERASE_OK}));
  // Raw bytes: every reply is whole, and what lies between replies is not 0xAA.
  Bytes stream;
  for (std::uint32_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(host.Send(BlockFrame(i * 256, PatternBlock(i))));
    Bytes chunk;
    while (chunk.size() < WRITE_OK_REPLY.size() ||
           !std::equal(WRITE_OK_REPLY.begin(), WRITE_OK_REPLY.end(),
                       chunk.end() - static_cast<long>(WRITE_OK_REPLY.size()))) {
      const Bytes more = host.ReadBytes(1);
      ASSERT_EQ(more.size(), 1u) << "block " << i;
      chunk.push_back(more[0]);
    }
    const std::size_t noise = chunk.size() - WRITE_OK_REPLY.size();
    EXPECT_GE(noise, 1u);
    EXPECT_EQ(std::count(chunk.begin(), chunk.begin() + static_cast<long>(noise), 0xAA), 0);
  }
  EXPECT_EQ(sim.Stop().code, 0);
  EXPECT_EQ(sim.ReadReport()["blocks_written"], "8");
}

TEST(SimProcess, SilentDeviceActsButNeverAnswers) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--silent", "--erase-ms", "0"}));
  HostPort host;
  ASSERT_TRUE(host.Open(sim.PortPath()));
  ASSERT_TRUE(host.Send(Concat({DFU_ON, ERASE, BlockFrame(0, PatternBlock(0)), DFU_OFF})));
  // Nothing may come back; without pacing any answer would be here at once.
  EXPECT_TRUE(host.ReadBytes(1, Millis(300)).empty());
  EXPECT_EQ(sim.Stop().code, 0);
  auto report = sim.ReadReport();
  EXPECT_EQ(report["frames_received.dfu_on"], "1");
  EXPECT_EQ(report["frames_received.erase"], "1");
  EXPECT_EQ(report["frames_received.write"], "1");
  EXPECT_EQ(report["frames_received.dfu_off"], "1");
  EXPECT_EQ(report["blocks_written"], "1");
  EXPECT_EQ(report["dfu_exited"], "true");
}

TEST(SimProcess, BadFramesAreCountedAndDoNotDerailTheNextFrame) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  HostPort host;
  ASSERT_TRUE(host.Open(sim.PortPath()));
  Bytes badSum = ERASE;
  badSum.back() ^= 0x01;
  const Bytes badLength{0xAA, 0x55, 0x00, 0x00, 0x00, 0x0D};  // shorter than any frame
  const Bytes garbage{0x00, 0x13, 0x55};
  ASSERT_TRUE(host.Send(Concat({garbage, badSum, badLength, DFU_ON})));
  EXPECT_EQ(host.ReadEvents(2), (std::vector<ReplyEvent>{REPLY_EXEC_INFO, REPLY_DFU_ON}));
  EXPECT_EQ(sim.Stop().code, 0);
  auto report = sim.ReadReport();
  EXPECT_EQ(report["bad_frames"], "2");
  EXPECT_EQ(report["stray_bytes"], "3");
  EXPECT_EQ(report["frames_received.erase"], "0");
  EXPECT_EQ(report["frames_received.dfu_on"], "1");
  EXPECT_EQ(report["dfu_exited"], "false");
}

TEST(SimProcess, OnceEndsAfterTheDfuOffReply) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--once"}));
  HostPort host;
  ASSERT_TRUE(host.Open(sim.PortPath()));
  ASSERT_TRUE(host.Send(Concat({DFU_ON, DFU_OFF})));
  EXPECT_EQ(host.ReadBytes(34), Concat({ExecInfoReply("SIM-1.0"), DFU_ON_REPLY, DFU_OFF_REPLY}));
  const ExitStatus status = sim.Stop(/*terminate=*/false);
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(sim.ReadReport()["dfu_exited"], "true");
}

TEST(SimProcess, PortSurvivesTheHostClosingItWithoutSpinning) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--erase-ms", "0"}));
  {
    HostPort host;
    ASSERT_TRUE(host.Open(sim.PortPath()));
    ASSERT_TRUE(host.Send(DFU_ON));
    ASSERT_EQ(host.ReadBytes(28).size(), 28u);
  }
  // No host holds the port now. This is a measuring window, not a wait for
  // an event: an idle simulator uses next to no processor time in it, one
  // that spun on the master would use all of it.
  std::this_thread::sleep_for(Millis(400));
  HostPort again;
  ASSERT_TRUE(again.Open(sim.PortPath()));
  ASSERT_TRUE(again.Send(ERASE));
  EXPECT_EQ(again.ReadBytes(6), ERASE_OK_REPLY);
  const ExitStatus status = sim.Stop();
  EXPECT_EQ(status.code, 0);
  // A spinner either holds the processor (time) or, when others want it, is
  // preempted over and over (hundreds of switches in the window); an idle
  // one wakes only per frame, and a little more on a loaded machine or
  // under a sanitizer.
  EXPECT_LT(status.cpuSeconds, 0.1);
  EXPECT_LT(status.contextSwitches, 100);
  EXPECT_EQ(sim.ReadReport()["frames_received.erase"], "1");
}

TEST(SimProcess, ReplyDelaysHold) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--erase-ms", "150", "--write-ms", "60"}));
  HostPort host;
  ASSERT_TRUE(host.Open(sim.PortPath()));
  ASSERT_TRUE(host.Send(DFU_ON));
  ASSERT_EQ(host.ReadBytes(28).size(), 28u);
  auto start = Clock::now();
  ASSERT_TRUE(host.Send(ERASE));
  EXPECT_EQ(host.ReadBytes(6), ERASE_OK_REPLY);
  EXPECT_GE(MillisSince(start), 150);
  start = Clock::now();
  ASSERT_TRUE(host.Send(BlockFrame(0, PatternBlock(0))));
  EXPECT_EQ(host.ReadBytes(6), WRITE_OK_REPLY);
  EXPECT_GE(MillisSince(start), 60);
  EXPECT_EQ(sim.Stop().code, 0);
}

// At 115200 baud a byte takes 86.8 us: the 1088 bytes of four blocks take
// 94 ms to reach the device, whose last reply cannot come earlier.
TEST(SimProcess, ReceptionIsPacedAtTheLineRate) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--write-ms", "0", "--erase-ms", "0"}));  // default 115200 baud
  HostPort host;
  ASSERT_TRUE(host.Open(sim.PortPath()));
  ASSERT_TRUE(host.Send(Concat({DFU_ON, ERASE})));
  ASSERT_EQ(host.ReadBytes(34).size(), 34u);
  std::vector<Bytes> blocks;
  for (std::uint32_t i = 0; i < 4; ++i) blocks.push_back(BlockFrame(i * 256, PatternBlock(i)));
  const Bytes burst = Concat(blocks);
  ASSERT_EQ(burst.size(), 1088u);
  const auto start = Clock::now();
  ASSERT_TRUE(host.Send(burst));
  EXPECT_EQ(host.ReadBytes(24),
            Concat({WRITE_OK_REPLY, WRITE_OK_REPLY, WRITE_OK_REPLY, WRITE_OK_REPLY}));
  const double elapsed = MillisSince(start);
  EXPECT_GE(elapsed, 90);
  EXPECT_LT(elapsed, 1000);
  EXPECT_EQ(sim.Stop().code, 0);
}

// At 4800 baud a byte takes 2.08 ms: the 28 bytes of the first answer span
// 27 byte times (56 ms) from the first byte's arrival to the last's; a late
// look at the first byte can only shorten what the client measures.
TEST(SimProcess, TransmissionIsPacedAtTheLineRate) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "4800"}));
  HostPort host;
  ASSERT_TRUE(host.Open(sim.PortPath()));
  ASSERT_TRUE(host.Send(DFU_ON));
  Bytes answer = host.ReadBytes(1);
  ASSERT_EQ(answer.size(), 1u);
  const auto firstByte = Clock::now();
  const Bytes rest = host.ReadBytes(27);
  const double span = MillisSince(firstByte);
  answer.insert(answer.end(), rest.begin(), rest.end());
  EXPECT_EQ(answer, Concat({ExecInfoReply("SIM-1.0"), DFU_ON_REPLY}));
  EXPECT_GE(span, 40);
  EXPECT_LT(span, 500);
  EXPECT_EQ(sim.Stop().code, 0);
}

}  // namespace
}  // namespace brevant::simtest
