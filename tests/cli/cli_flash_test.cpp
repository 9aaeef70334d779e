// brevant-cli flash against brevant-sim on a pseudo-terminal: the exit code,
// the JSON outcome and the simulator's report for each road and each fault.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

// Runs the real command-line program as a child process against a simulated board, and judges it
// by three things: its exit code, its two output streams and the report the simulator leaves. A
// typical test writes a generated image to a scratch folder, starts a simulator, passes its port
// path to the program, then compares hashes and frame counts. Where a test reads the report, it
// stops the simulator first. A watch callback lets a test act while the program is still running,
// for example to send a signal, replace the file or start a rival run. The tests share no fixture;
// the one process-wide setting they change is the lock folder's environment variable, which is
// removed again.
extern char** environ;

namespace brevant {
namespace {

using test::CliRun;
using test::RunCli;
using test::RunProgram;
using test::Watch;

// Plain substring search, so an expected part may sit anywhere in the text and an empty part is
// found in any text.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Makes repeatable test bytes that depend on the index alone, so a shorter image is a prefix of a
// longer one and expected data can be generated again instead of kept.
std::string Image(std::size_t n) {
  std::string s(n, '\0');
  // The multiplication alone would repeat after 256 bytes, and a block written to the wrong
  // address could go unnoticed. The shifted index breaks that up: byte 0 is 7, while byte 256 is 7
  // ^ 1 = 6.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) ^ (i >> 8));
  return s;
}

// Hashes with the system's sha256sum, which gives the tests a digest that does not come from the
// project's own code. The path goes into single quotes for the shell, so it must not contain a
// single quote itself.
std::string Sha256Of(const std::filesystem::path& p) {
  const std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[128] = {};
  EXPECT_NE(fgets(buf, sizeof buf, f), nullptr);
  pclose(f);
  // The tool prints the 64 hex digits first and the file name after them; the name is cut off
  // here.
  return std::string(buf, 64);
}

TEST(CliFlash, WritesTheImageIntoTheDevice) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(5000));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  const auto run = RunCli({"flash", "--json", "--port", sim.PortPath(), fw.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"result\":\"ok\""), std::string::npos) << run.out;
  // 5000 bytes need 20 blocks of 256, as 19 blocks hold only 4864.
  EXPECT_NE(run.out.find("\"blocks_sent\":20"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"dfu_exit_confirmed\":true"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"execute_text\":\"SIM-1.0\""), std::string::npos) << run.out;
  sim.Stop();
  const auto report = sim.ReadReport();
  EXPECT_EQ(report.at("dfu_exited"), "true");
  EXPECT_EQ(report.at("blocks_written"), "20");
  // The written span is whole blocks; the tail past the file is zero-filled.
  std::string padded = Image(5000) + std::string(5120 - 5000, '\0');
  const auto padPath = dir.Write("padded.bin", padded);
  EXPECT_EQ(report.at("flash_sha256"), Sha256Of(padPath));
}

TEST(CliFlash, EachRoadAndFaultHasItsExitCodeWordsAndResult) {
  // One row is one simulator setup and all that must follow from it. Blocks count from 0, so a
  // refusal at block 2 is reported with the address 2 * 256 = 512, and a reply dropped at block 1
  // leaves 256 confirmed bytes. An erase count of 0 shows that the run ended before anything on
  // the board was lost; a 1 beside an error shows that the erase was not sent again.
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    std::size_t imageSize;
    int exitCode;
    const char* result;
    // Each of these must appear, in any order; an empty list checks nothing.
    std::vector<std::string> words;  // in standard error
    const char* eraseFrames;         // erase frames the simulator received
  } cases[] = {
      {"dfu-first order flashes", {"--order", "dfu-first"}, 1000, 0, "ok", {}, "1"},
      {"left in DFU mode: off and on", {"--in-dfu"}, 1000, 0, "ok", {}, "1"},
      {"silent", {"--silent"}, 1000, 5, "connect", {"did not answer the DFU switch"}, "0"},
      {"erase refused", {"--fail-erase"}, 1000, 6, "erase", {"refused the erase"}, "1"},
      {"block refused",
       {"--fail-write-at", "2"},
       1000,
       7,
       "write",
       {"refused block 2", "512"},
       "1"},
      {"reply dropped",
       {"--drop-reply-at", "1"},
       1000,
       8,
       "timeout",
       {"stopped answering after 256 of 1000 bytes"},
       "1"},
      {"reply corrupted",
       {"--corrupt-reply-at", "1"},
       1000,
       8,
       "timeout",
       {"stopped answering"},
       "1"},
      {"too big", {}, 65537, 3, "image", {"65537 bytes", "65536"}, "0"},
      {"noise is survived", {"--noise"}, 1000, 0, "ok", {}, "1"},
      {"system mode: not erased",
       {"--sysmode", "1"},
       1000,
       5,
       "system_mode",
       {"system mode 1", "nothing was erased"},
       "0"},
      // The mode arrives after the execute information: the erase waits for
      // every byte already received.
      {"system mode after DFU on first",
       {"--order", "dfu-first", "--sysmode", "2"},
       1000,
       5,
       "system_mode",
       {"system mode 2", "nothing was erased"},
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder and simulator live for one row, so a fault set for one row cannot leak into the next.
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", Image(c.imageSize));
    simtest::SimProcess sim;
    auto args = c.simArgs;
    args.insert(args.end(), {"--baud", "0"});
    ASSERT_TRUE(sim.Start(args));
    // The connect timeout matters for the silent row, where no answer comes and the run ends by
    // giving up.
    const auto run =
        RunCli({"flash", "--json", "--connect-timeout=3000", "-p", sim.PortPath(), fw.string()});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Has(run.out, std::string("\"result\":\"") + c.result + "\"")) << run.out;
    for (const auto& w : c.words) EXPECT_TRUE(Has(run.err, w)) << w << "\n" << run.err;
    sim.Stop();
    EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), c.eraseFrames);
  }
}

// Pins the number of off switches as well as the outcome: one to get the board out of its old DFU
// mode before connecting, and one after the last block.
TEST(CliFlash, DeviceLeftInDfuModeIsSwitchedOffAndOnOnce) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(600));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--in-dfu"}));
  const auto run = RunCli({"flash", "--json", "--port", sim.PortPath(), fw.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "\"recovered_from_dfu\":true")) << run.out;
  EXPECT_TRUE(Has(run.err, "already in DFU mode")) << run.err;
  sim.Stop();
  const auto report = sim.ReadReport();
  EXPECT_EQ(report.at("frames_received.dfu_off"), "2");  // the recovery and the end
  // 600 bytes fill two blocks and 88 bytes of a third.
  EXPECT_EQ(report.at("blocks_written"), "3");
}

TEST(CliFlash, DfuFirstDeviceIsNeverSwitchedOffByTheExecuteInformation) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(300));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--order", "dfu-first"}));
  // Staying in DFU mode removes the normal switch-off at the end. An off frame in the report could
  // then only come from the connecting phase, so the count of 0 below is a real proof.
  const auto run = RunCli({"flash", "--stay-in-dfu", "--port", sim.PortPath(), fw.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  sim.Stop();
  const auto report = sim.ReadReport();
  EXPECT_EQ(report.at("frames_received.dfu_off"), "0");
  EXPECT_EQ(report.at("blocks_written"), "2");
}

// Needs no image: the simulator starts in DFU mode, and success takes both the program's
// confirmation and the simulator's own report.
TEST(CliFlash, LeaveDfuSwitchesDfuModeOff) {
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--in-dfu"}));
  const auto run = RunCli({"leave-dfu", "--json", "-p", sim.PortPath()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "\"dfu_exit_confirmed\":true")) << run.out;
  sim.Stop();
  EXPECT_EQ(sim.ReadReport().at("dfu_exited"), "true");
}

TEST(CliFlash, InterruptionsStopCleanlyWithJson) {
  // The codes follow the shell's custom of 128 plus the signal number: 128 + 2 = 130 for SIGINT
  // and 128 + 15 = 143 for SIGTERM.
  for (const auto& [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", Image(65536));
    simtest::SimProcess sim;
    // With ten bits to a byte, 65536 bytes take about 5.7 s at this rate, which leaves ample time
    // for a signal in mid-transfer.
    ASSERT_TRUE(sim.Start({"--baud", "115200"}));
    Watch w;
    // The signal number is copied under its own name because not every compiler lets a lambda
    // capture a structured binding directly.
    w.onOutput = [&, sig = sig](const std::string&, const std::string& err, pid_t pid) {
      // Of the whole-block counts up to 65536 only 13056, 13312, 13568 and 13824 begin with 13, so
      // an early count such as 1280 does not set this off.
      if (!Has(err, "written 13")) return false;  // past 20 %
      kill(pid, sig);
      return true;
    };
    const auto run = RunCli({"flash", "--json", "-p", sim.PortPath(), fw.string()}, w);
    EXPECT_EQ(run.exitCode, code) << run.err;
    EXPECT_TRUE(Has(run.out, "\"result\":\"interrupted\"")) << run.out;
    EXPECT_TRUE(Has(run.err, "of 65536 bytes were written")) << run.err;
    EXPECT_TRUE(Has(run.err, "stays in DFU mode")) << run.err;
    sim.Stop();
    const auto report = sim.ReadReport();
    // An interrupted run must leave the board in DFU mode, since a half-written image should not
    // be started. This checks on the device's side what the message above promises.
    EXPECT_EQ(report.at("dfu_exited"), "false");
    // The full image is 65536 / 256 = 256 blocks, so a smaller count proves that the transfer
    // really was cut short.
    EXPECT_LT(std::stoi(report.at("blocks_written")), 256);
  }
}

TEST(CliFlash, ClosedOutputDoesNotStopTheTransfer) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(8192));
  simtest::SimProcess sim;
  // 32 blocks at 5 ms each keep the transfer going for at least 160 ms after the erase, so the
  // output closes while there is still progress to print.
  ASSERT_TRUE(sim.Start({"--baud", "0", "--write-ms", "5"}));
  Watch w;
  w.onOutput = [](const std::string& out, const std::string&, pid_t) {
    return Has(out, "Erasing");
  };
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default, or fails
  // with EPIPE. The run must outlive both and still finish the board.
  w.closeOutAfter = true;  // as `brevant-cli flash ... | head -3` does
  const auto run = RunCli({"flash", "-p", sim.PortPath(), fw.string()}, w);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  sim.Stop();
  const auto report = sim.ReadReport();
  EXPECT_EQ(report.at("blocks_written"), "32");
  EXPECT_EQ(report.at("dfu_exited"), "true");
}

TEST(CliFlash, ImageChangedBeforeTheEraseIsNotSent) {
  for (const bool remove : {false, true}) {
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", Image(1000));
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--dfu-on-ms", "800"}));
    Watch w;
    w.onOutput = [&](const std::string&, const std::string& err, pid_t) {
      if (!Has(err, "opened")) return false;  // with --json the lines go to standard error
      if (remove) {
        std::filesystem::remove(fw);
      } else {
        dir.Write("fw.bin", Image(1024));
      }
      return true;
    };
    const auto run = RunCli({"flash", "--json", "-p", sim.PortPath(), fw.string()}, w);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_TRUE(Has(run.err, remove ? "cannot load" : "changed")) << run.err;
    EXPECT_TRUE(Has(run.err, "nothing was erased")) << run.err;
    sim.Stop();
    EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), "0");
  }
}

TEST(CliFlash, UsageImageAndPortErrors) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(100));
  // The codes are 2 for a wrong command line, 3 for the image and 4 for the port. The row with a
  // missing image and /dev/null expects 3 although that port alone gives 4, which pins the order:
  // the image is loaded before the port is opened.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"flash", fw.string()}, 2},
      {{"bogus"}, 2},
      {{"flash", "--port", "/dev/null", (dir / "missing.bin").string()}, 3},
      {{"info", (dir / "missing.hex").string()}, 3},
      {{"flash", "--port", "/dev/brevant-no-such-port", fw.string()}, 4},
      // A file or /dev/null is no serial port: refused before a byte is written.
      {{"flash", "--port", fw.string(), fw.string()}, 4},
      {{"flash", "--port", "/dev/null", fw.string()}, 4},
      {{"info", fw.string()}, 0},
  };
  for (const auto& c : cases) {
    const auto run = RunCli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << ::testing::PrintToString(c.args) << run.err;
  }
  // One row above names the image itself as the port; its content must come through unchanged.
  EXPECT_EQ(testing::ReadAll(fw), Image(100));
  // A usage error is one line and a pointer to the command's help.
  const auto usage = RunCli({"flash", fw.string()});
  // Compared as a whole, so an extra line or a full help text on a usage error fails the test.
  EXPECT_EQ(usage.err,
            "brevant-cli: --port is required\nRun 'brevant-cli flash --help' for more.\n");
  const auto missing = RunCli({"flash", "--port", "/dev/brevant-no-such-port", fw.string()});
  EXPECT_TRUE(Has(missing.err, "no such port")) << missing.err;
  // Only the major number is pinned, so a later 1.x needs no change here.
  EXPECT_TRUE(Has(RunCli({"--version"}).out, "brevant-cli 1.")) << "version";
  EXPECT_TRUE(Has(RunCli({"leave-dfu", "-h"}).out, "--port")) << "help of a command";
  const auto info = RunCli({"info", "--json", fw.string()});
  // Searched as one string, so the order of these three fields and the absence of spaces are part
  // of what is tested.
  EXPECT_NE(info.out.find("\"kind\":\"raw\",\"start_address\":0,\"size\":100"), std::string::npos)
      << info.out;
}

TEST(CliFlash, PortWithoutPermissionSaysSoWithTheRemedy) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(100));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  ASSERT_EQ(chmod(sim.PortPath().c_str(), 0), 0);
  // Root may open anything: the updater then runs as nobody.
  std::vector<std::string> args;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
    chmod(fw.c_str(), 0644);
    chmod(dir.Path().c_str(), 0755);
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", BREVANT_CLI_EXE};
  }
  args.insert(args.end(), {"flash", "-p", sim.PortPath(), fw.string()});
  const auto run = geteuid() == 0 ? RunProgram("/usr/bin/setpriv", args) : RunCli(args);
  EXPECT_EQ(run.exitCode, 4) << run.err;
  EXPECT_TRUE(Has(run.err, "permission denied")) << run.err;
  EXPECT_TRUE(Has(run.err, "dialout")) << run.err;
}

TEST(CliFlash, PulledDeviceEndsWithTimeOutNotAHang) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(65536));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "115200"}));
  std::chrono::steady_clock::time_point pulled;
  const auto run = RunCli({"flash", "--port", sim.PortPath(), fw.string()},
                          {[&](const std::string& out, const std::string&, pid_t) {
                            if (out.find("written") == std::string::npos) return false;
                            sim.Stop();  // the device goes away mid-transfer
                            pulled = std::chrono::steady_clock::now();
                            return true;
                          }});
  const auto took = std::chrono::steady_clock::now() - pulled;
  EXPECT_EQ(run.exitCode, 8) << run.err;
  EXPECT_NE(run.err.find("stopped answering"), std::string::npos) << run.err;
  // The guard timer ends it about a second after the last block.
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace brevant
