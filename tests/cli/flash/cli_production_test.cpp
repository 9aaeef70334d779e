// brevant-cli flash for a production line, against brevant-sim: --expect
// refuses a wrong board before its erase, --stamp writes each board's serial
// number from --serial-file into the image it gets.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using test::CliRun;
using test::RunCli;

// Runs the command-line tool as a production line would and checks what reaches the board, the
// serial file and the log. Each test writes its inputs to a scratch folder, starts one or more
// simulators, runs the tool, and then compares exit code, messages and files. The serial file is
// the state that runs share: it holds the next free number, so its content afterwards tells
// whether a board took one. Reports and flash dumps are read after the simulator has been stopped.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An image of `n` bytes, whole blocks, with a blank (0xFF) field at 0x100..0x11F.
std::string Image(std::size_t n) {
  std::string s(n, '\0');
  // i * 131 repeats every 256 bytes, so without the XOR by the block number all blocks would be
  // alike and a swapped block would go unseen.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) ^ (i >> 8));
  // Writes up to index 0x11F, so n must be at least 0x120.
  for (std::size_t i = 0x100; i < 0x120; ++i) s[i] = '\xFF';
  return s;
}

TEST(CliExpect, AWrongBoardIsRefusedBeforeItsErase) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(1024));
  struct Case {
    // In the cases below, ? stands for exactly one character: SENSOR-?-V3 takes SENSOR-B-V3 but
    // not SENSOR-BB-V3.
    const char* execText;
    std::vector<std::string> patterns;
    bool matches;
  };
  const Case cases[] = {
      {"APP-2.1", {"APP-2.*"}, true},
      {"APP-3.0", {"APP-2.*"}, false},
      {"SENSOR-B-V3", {"SENSOR-?-V3"}, true},
      {"SENSOR-BB-V3", {"SENSOR-?-V3"}, false},
      {"APP-3.0", {"APP-2.*", "APP-3.*"}, true},  // several: any
      {"BOOT-1.0", {"APP-2.*", "APP-3.*"}, false},
      {"APP-2.1", {"app-2.*"}, false},  // case counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.execText) + " / " + c.patterns.front());
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--exec-text", c.execText}));
    std::vector<std::string> args = {"flash", "--json", "-p", sim.PortPath(), fw.string()};
    // Each pattern gets its own --expect, and one match among them is enough.
    for (const auto& p : c.patterns) args.insert(args.end(), {"--expect", p});
    const CliRun run = RunCli(args);
    sim.Stop();
    const auto report = sim.ReadReport();
    if (c.matches) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(report.at("frames_received.erase"), "1");
      // 1024 bytes in blocks of 256.
      EXPECT_EQ(report.at("blocks_written"), "4");
      continue;
    }
    EXPECT_EQ(run.exitCode, 9) << run.err;
    EXPECT_TRUE(Has(run.out, "\"result\":\"device\"")) << run.out;
    EXPECT_TRUE(Has(run.out, "\"dfu_exit_confirmed\":true")) << run.out;
    EXPECT_TRUE(Has(run.err, std::string("'") + c.execText + "'")) << run.err;
    // The message must quote the board's own text and also each pattern it was held against, so
    // that an operator sees both sides.
    for (const auto& p : c.patterns) EXPECT_TRUE(Has(run.err, "'" + p + "'")) << run.err;
    EXPECT_TRUE(Has(run.err, "nothing was erased")) << run.err;
    EXPECT_TRUE(Has(run.err, "DFU mode was switched off again")) << run.err;
    // Nothing erased, nothing written, DFU mode left: the old firmware runs.
    EXPECT_EQ(report.at("frames_received.erase"), "0");
    EXPECT_EQ(report.at("blocks_written"), "0");
    EXPECT_EQ(report.at("dfu_exited"), "true");
  }
}

std::string Hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

TEST(CliStamp, EachFormatLandsByteForByteInTheFlash) {
  testing::ScratchDir dir;
  const std::string image = Image(1024);
  const auto fw = dir.Write("fw.bin", image);
  struct Case {
    std::string format;
    // Four different byte values make a wrong byte order show. Strings with zero bytes are built
    // with an explicit length, as a bare literal would end at the first NUL.
    std::string bytes;  // the stamp of serial 0x0102A3B4 = 16950196
  };
  const Case cases[] = {
      {"u32le", std::string("\xB4\xA3\x02\x01", 4)},
      {"u32be", std::string("\x01\x02\xA3\xB4", 4)},
      {"u64le", std::string("\xB4\xA3\x02\x01\0\0\0\0", 8)},
      {"ascii:10", "0016950196"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Written anew for each case, so each starts from 16950196 even though the two u32 formats
    // share a file name. The cut to three characters also keeps the colon of ascii:10 out of the
    // name.
    const auto serialFile = dir.Write("serial-" + c.format.substr(0, 3), "16950196\n");
    simtest::SimProcess sim;
    const std::string dump = (dir / ("flash-" + c.format.substr(0, 3))).string();
    ASSERT_TRUE(sim.Start({"--baud", "0", "--dump", dump}));
    // Inside the blank field at 0x100..0x11F: the longest stamp, ten characters, ends at 0x10D, so
    // no --stamp-over is needed.
    const std::uint32_t at = 0x104;
    const CliRun run =
        RunCli({"flash", "--json", "-p", sim.PortPath(), "--stamp", Hex(at) + ":" + c.format,
                "--serial-file", serialFile.string(), fw.string()});
    sim.Stop();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "\"serial\":16950196")) << run.out;
    std::string expected = image;
    expected.replace(at, c.bytes.size(), c.bytes);
    // Comparing the whole flash also catches a stamp that spills over its width or changes bytes
    // elsewhere.
    EXPECT_EQ(testing::ReadAll(dump), expected);
    EXPECT_EQ(testing::ReadAll(serialFile), "16950197\n");
    // The checksum is that of this board's image: the stamped one.
    const auto stamped = dir.Write("stamped.bin", expected);
    const CliRun info = RunCli({"info", "--json", stamped.string()});
    const auto cs = info.out.find("\"checksum\":");
    ASSERT_NE(cs, std::string::npos);
    // The 20 characters are the 11 of the key with its colon and the 9 that follow, so both
    // commands must print the value in the same form.
    EXPECT_TRUE(Has(run.out, info.out.substr(cs, 20))) << run.out << "\n" << info.out;
  }
}

TEST(CliStamp, AStampOverDataIsAUsageErrorBeforeAnyPortIsOpened) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(1024));
  const auto serialFile = dir.Write("serial", "5\n");
  struct Case {
    std::string stamp;
    // Set for the stamp at 1020, whose 8 bytes would end at 1028 in an image of 1024: --stamp-over
    // permits overwriting data, not leaving the image.
    bool over;
    const char* words;
  };
  const Case cases[] = {
      {"0x80:u32le", false, "not all 0xFF or all 0x00"},
      {"0x11C:u64le", false, "not all 0xFF or all 0x00"},  // half blank, half data
      {"1020:u64le", true, "does not lie inside the image"},
      {"1024:ascii:1", false, "does not lie inside the image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    std::vector<std::string> args = {
        "flash",    "-p", sim.PortPath(), "--stamp", c.stamp, "--serial-file", serialFile.string(),
        fw.string()};
    if (c.over) args.push_back("--stamp-over");
    const CliRun run = RunCli(args);
    sim.Stop();
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(Has(run.err, c.words)) << run.err;
    EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_on"), "0");
    // A refused stamp must not use up a number.
    EXPECT_EQ(testing::ReadAll(serialFile), "5\n");
  }
  // --stamp-over writes over the data.
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  // The same place that the first case above refused, now accepted because of the flag.
  const CliRun run = RunCli({"flash", "-p", sim.PortPath(), "--stamp", "0x80:u32le", "--stamp-over",
                             "--serial-file", serialFile.string(), fw.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(CliStamp, BoardsAtOnceEachTakeTheirOwnNumber) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(1024));
  const auto serialFile = dir.Write("serial", "100\n");
  constexpr int kBoards = 4;
  // Held by pointer, so each simulator stays where it is while the vector grows.
  std::vector<std::unique_ptr<simtest::SimProcess>> sims;
  std::vector<std::string> dumps;
  for (int i = 0; i < kBoards; ++i) {
    dumps.push_back((dir / ("flash" + std::to_string(i))).string());
    sims.push_back(std::make_unique<simtest::SimProcess>());
    ASSERT_TRUE(sims.back()->Start({"--baud", "0", "--dump", dumps.back()}));
  }
  // Four processes, one serial file.
  std::vector<CliRun> runs(kBoards);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBoards; ++i) {
    // i is captured by value because the loop goes on changing it. Each thread writes just its own
    // element of runs, which already has its full size, so no lock is needed.
    threads.emplace_back([&, i] {
      runs[i] = RunCli({"flash", "--json", "-p", sims[i]->PortPath(), "--stamp", "0x100:u32le",
                        "--serial-file", serialFile.string(), fw.string()});
    });
  }
  // The results may be read only after the join.
  for (auto& t : threads) t.join();
  std::set<std::uint32_t> numbers;
  for (int i = 0; i < kBoards; ++i) {
    sims[i]->Stop();
    EXPECT_EQ(runs[i].exitCode, 0) << runs[i].err;
    const std::string flash = testing::ReadAll(dumps[i]);
    ASSERT_GE(flash.size(), 0x104u);
    std::uint32_t n = 0;
    // Builds the little-endian number from its highest byte down: 64 00 00 00 gives 100.
    for (int k = 3; k >= 0; --k) n = n << 8 | static_cast<std::uint8_t>(flash[0x100 + k]);
    EXPECT_TRUE(Has(runs[i].out, "\"serial\":" + std::to_string(n))) << runs[i].out;
    numbers.insert(n);
  }
  // Which board gets which number is left open. A number given twice would collapse in the set and
  // leave fewer than four.
  EXPECT_EQ(numbers, (std::set<std::uint32_t>{100, 101, 102, 103}));
  EXPECT_EQ(testing::ReadAll(serialFile), "104\n");
}

TEST(CliStamp, AFailedBoardKeepsItsNumberAndTheLogSaysWhich) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(1024));
  const auto serialFile = dir.Write("serial", "7\n");
  const std::string log = (dir / "boards.log").string();
  // Shared by three runs whose order matters: the first fails while writing and uses up 7, the
  // second is refused and takes nothing, the third gets 8.
  const std::vector<std::string> common = {
      "--stamp", "0x100:ascii:8", "--serial-file", serialFile.string(), "--log", log, fw.string()};
  {
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--fail-write-at", "2"}));
    std::vector<std::string> args = {"flash", "--json", "-p", sim.PortPath()};
    args.insert(args.end(), common.begin(), common.end());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 7) << run.err;
    // The number was taken before the write failed, so the record must name it: the board may
    // already carry it in part of its flash.
    EXPECT_TRUE(Has(run.out, "\"serial\":7")) << run.out;
  }
  {  // A wrong board takes no number.
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--exec-text", "OTHER"}));
    std::vector<std::string> args = {"flash", "-p", sim.PortPath(), "--expect", "SIM-*"};
    args.insert(args.end(), common.begin(), common.end());
    EXPECT_EQ(RunCli(args).exitCode, 9);
  }
  simtest::SimProcess sim;
  const std::string dump = (dir / "flash").string();
  ASSERT_TRUE(sim.Start({"--baud", "0", "--dump", dump}));
  std::vector<std::string> args = {"flash", "--json", "-p", sim.PortPath()};
  args.insert(args.end(), common.begin(), common.end());
  const CliRun run = RunCli(args);
  sim.Stop();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "\"serial\":8")) << run.out;
  EXPECT_EQ(testing::ReadAll(dump).substr(0x100, 8), "00000008");
  const std::string lines = testing::ReadAll(log);
  // The log holds one JSON line per run, in the order of the runs.
  const auto first = lines.find('\n');
  ASSERT_NE(first, std::string::npos) << lines;
  EXPECT_TRUE(Has(lines.substr(0, first), "\"result\":\"write\"")) << lines;
  EXPECT_TRUE(Has(lines.substr(0, first), "\"serial\":7")) << lines;
  const auto second = lines.find('\n', first + 1);
  EXPECT_TRUE(Has(lines.substr(first, second - first), "\"result\":\"device\"")) << lines;
  // The key must be absent altogether, since a refused board was given no number.
  EXPECT_FALSE(Has(lines.substr(first, second - first), "\"serial\"")) << lines;
  EXPECT_TRUE(Has(lines.substr(second), "\"serial\":8")) << lines;
  // Three runs, two numbers taken: 7 and 8.
  EXPECT_EQ(testing::ReadAll(serialFile), "9\n");
}

// A recipe decides what a board gets: its image (pinned by SHA-256), the
// stamp, the serial file and the log, with paths from the recipe's folder.
TEST(CliRecipe, ARecipeDecidesWhatABoardGetsAndAnotherImageIsRefusedBeforeDfuOn) {
  testing::ScratchDir dir;
  const std::string image = Image(1024);
  std::filesystem::create_directories(dir / "line");
  const auto fw = dir.Write("line/fw.bin", image);
  const auto serialFile = dir.Write("line/serial.txt", "700\n");
  const CliRun info = RunCli({"info", "--json", fw.string()});
  const auto at = info.out.find("\"file_sha256\":\"");
  ASSERT_NE(at, std::string::npos) << info.out;
  // 15 is the length of the key with its quotes, the colon and the opening quote of the value; a
  // SHA-256 has 64 hex digits.
  const std::string sha = info.out.substr(at + 15, 64);
  // Has the right length and valid hex digits, so the recipe reads without error and the refusal
  // comes from comparing the hashes.
  const std::string other(64, 'a');
  // Writes a recipe that differs from the others just in its pin and returns its path. The file
  // names inside are relative, so the tool must find them in the folder line.
  const auto recipe = [&](const std::string& name, const std::string& pin) {
    return dir
        .Write("line/" + name,
               "[recipe]\nimage = fw.bin\nsha256 = " + pin +
                   "\nexpect = SIM-*\nstamp = 0x104:u32le\nserial-file = serial.txt\n"
                   "log = boards.jsonl\nlot = L7\nretries = 1\n")
        .string();
  };
  const std::string good = recipe("good.ini", sha);
  const std::string pinned = recipe("pinned.ini", other);

  {
    simtest::SimProcess sim;
    const std::string dump = (dir / "flash").string();
    ASSERT_TRUE(sim.Start({"--baud", "0", "--dump", dump}));
    // No firmware file is named here: image, stamp and serial file come from the recipe, while the
    // operator comes from the command line.
    const CliRun run =
        RunCli({"flash", "--json", "--recipe", good, "-p", sim.PortPath(), "--operator", "ana"});
    sim.Stop();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string expected = image;
    // 700 is 0x2BC, so the little-endian bytes are BC 02 00 00.
    expected.replace(0x104, 4, std::string("\xBC\x02\0\0", 4));  // 700
    EXPECT_EQ(testing::ReadAll(dump), expected);
    EXPECT_EQ(testing::ReadAll(serialFile), "701\n");
    const std::string log = testing::ReadAll(dir / "line" / "boards.jsonl");
    EXPECT_TRUE(Has(log, "\"serial\":700")) << log;
    EXPECT_TRUE(Has(log, "\"lot\":\"L7\"")) << log;
    EXPECT_TRUE(Has(log, "\"operator\":\"ana\"")) << log;
  }
  // Both commands take a recipe, and each must check the pin before it talks to the board.
  for (const std::string command : {"flash", "station"}) {
    SCOPED_TRACE(command);
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    const CliRun run = RunCli({command, "--recipe", pinned, "-p", sim.PortPath()});
    sim.Stop();
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_TRUE(Has(run.err, "but the recipe pins " + other)) << run.err;
    EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_on"), "0");
  }
  // Still the number left by the good run above: neither refused command took one.
  EXPECT_EQ(testing::ReadAll(serialFile), "701\n");
  // A recipe that cannot be read in full is a usage error naming its line.
  const std::string bad = dir.Write("line/bad.ini", "[recipe]\nimage=fw.bin\nimgae=x\n").string();
  const CliRun run = RunCli({"flash", "--recipe", bad, "-p", "/dev/null"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(Has(run.err, bad + ": line 3: unknown key 'imgae'")) << run.err;
}

}  // namespace
}  // namespace brevant
