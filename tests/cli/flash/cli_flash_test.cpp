// brevant-cli flash against brevant-sim on a pseudo-terminal: the exit code,
// the JSON outcome and the simulator's report for each path and each fault.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "image/sha256.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace brevant {
namespace {

using test::CliRun;
using test::RunCli;
using test::RunProgram;
using test::Watch;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Image(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) ^ (i >> 8));
  return s;
}

std::string Sha256Of(const std::filesystem::path& p) {
  const std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[128] = {};
  EXPECT_NE(fgets(buf, sizeof buf, f), nullptr);
  pclose(f);
  return std::string(buf, 64);
}

// Under ThreadSanitizer the checker's options name a suppressions file in
// the source tree, which nobody may not be able to read (a clone in /root):
// nobody's runs get a copy that everyone may read.
std::vector<std::string> CheckerOptionsForNobody() {
  const char* options = std::getenv("TSAN_OPTIONS");
  if (options == nullptr) return {};
  std::string text = options;
  const std::string key = "suppressions=";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size();
  const std::size_t end = text.find_first_of(" :", from);
  const std::string file = text.substr(from, end == std::string::npos ? end : end - from);
  static const testing::ScratchDir copies;
  const auto copy = copies.Path() / "tsan-suppressions.txt";
  std::error_code ec;
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, ec);
  chmod(copies.Path().c_str(), 0755);
  chmod(copy.c_str(), 0644);
  text.replace(from, file.size(), copy.string());
  return {"/usr/bin/env", "TSAN_OPTIONS=" + text};
}

// brevant-cli as the given user: itself, or through setpriv as nobody (the
// image and the port made readable for nobody first).
CliRun RunCliAs(bool nobody, const std::vector<std::string>& args, const Watch& watch = {}) {
  if (!nobody) return RunCli(args, watch);
  // env first, as root: setpriv, not nobody, must start brevant-cli from a
  // folder that nobody may not enter.
  std::vector<std::string> all = CheckerOptionsForNobody();
  for (const char* word :
       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", BREVANT_CLI_EXE}) {
    all.push_back(word);
  }
  all.insert(all.end(), args.begin(), args.end());
  const std::string program = all.front();
  all.erase(all.begin());
  return RunProgram(program, all, watch);
}

TEST(CliFlash, WritesTheImageIntoTheDevice) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(5000));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  const auto run = RunCli({"flash", "--json", "--port", sim.PortPath(), fw.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"result\":\"ok\""), std::string::npos) << run.out;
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

// -v says each step and link event in plain words; -vv adds every frame on
// the line, byte for byte. Neither shows the window's debug traces.
TEST(CliFlash, VerbosityShowsStepsThenFrames) {
  testing::ScratchDir dir;
  const std::string image = Image(300);
  const auto fw = dir.Write("fw.bin", image);
  auto hex = [](const std::vector<std::uint8_t>& bytes) {
    std::string t;
    char b[4];
    for (const std::uint8_t x : bytes) {
      std::snprintf(b, sizeof b, " %02X", x);
      t += b;
    }
    return t;
  };
  // The erase: AA 55, length 14, op 07, param 01, no address, no data, 00, sum.
  const std::string erase = "> AA 55 00 00 00 0E 07 01 00 00 00 00 00 00 00 16";
  // Block 0: length 14 + 256, op 08, address 0, 256 data bytes (the image's
  // first 256), 00, and the sum of every byte from the length on.
  const std::uint8_t head[] = {0xAA, 0x55, 0x00, 0x00, 0x01, 0x0E, 0x08,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  std::vector<std::uint8_t> block(sizeof head + 256 + 2, 0);
  std::copy(std::begin(head), std::end(head), block.begin());
  std::copy(image.begin(), image.begin() + 256, block.begin() + sizeof head);
  std::uint8_t sum = 0;
  for (std::size_t i = 2; i + 1 < block.size(); ++i)
    sum = static_cast<std::uint8_t>(sum + block[i]);
  block.back() = sum;
  const std::string firstBlock = ">" + hex(block);
  const std::string execReply = "< AA 55 14 02 8E 53 49 4D 2D 31 2E 30";  // "SIM-1.0"

  for (const char* level : {"-v", "-vv"}) {
    SCOPED_TRACE(level);
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    const auto run = RunCli({"flash", level, "-p", sim.PortPath(), fw.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const bool frames = std::string(level) == "-vv";
    EXPECT_TRUE(Has(run.err, "the device answered: DFU mode on")) << run.err;
    EXPECT_TRUE(Has(run.err, "the device announced itself (announcement 1)")) << run.err;
    EXPECT_EQ(Has(run.err, erase + "\n"), frames) << run.err;
    EXPECT_EQ(Has(run.err, firstBlock + "\n"), frames) << run.err;
    EXPECT_EQ(Has(run.err, execReply), frames) << run.err;
    EXPECT_FALSE(Has(run.err, "CMD_UPDATE_APROM")) << run.err;
    EXPECT_FALSE(Has(run.err, "GetOverlappedResult")) << run.err;
  }
}

TEST(CliFlash, EachPathAndFaultHasItsExitCodeWordsAndResult) {
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    std::size_t imageSize;
    int exitCode;
    const char* result;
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
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", Image(c.imageSize));
    simtest::SimProcess sim;
    auto args = c.simArgs;
    args.insert(args.end(), {"--baud", "0"});
    ASSERT_TRUE(sim.Start(args));
    const auto run =
        RunCli({"flash", "--json", "--connect-timeout=3000", "-p", sim.PortPath(), fw.string()});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Has(run.out, std::string("\"result\":\"") + c.result + "\"")) << run.out;
    for (const auto& w : c.words) EXPECT_TRUE(Has(run.err, w)) << w << "\n" << run.err;
    sim.Stop();
    EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), c.eraseFrames);
  }
}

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
  EXPECT_EQ(report.at("blocks_written"), "3");
}

TEST(CliFlash, DfuFirstDeviceIsNeverSwitchedOffByTheExecuteInformation) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(300));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--order", "dfu-first"}));
  const auto run = RunCli({"flash", "--stay-in-dfu", "--port", sim.PortPath(), fw.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  sim.Stop();
  const auto report = sim.ReadReport();
  EXPECT_EQ(report.at("frames_received.dfu_off"), "0");
  EXPECT_EQ(report.at("blocks_written"), "2");
}

// A board left in DFU mode is still watched after its last acknowledgement:
// one whose count ran ahead of what it stored and that restarts then fails,
// and the watch costs no more than a block's guard time.
TEST(CliFlash, ABoardLeftInDfuModeThatRestartsAfterItsLastBlockFails) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(600));
  for (const bool restarts : {true, false}) {
    SCOPED_TRACE(restarts);
    simtest::SimProcess sim;
    // At the line rate the second acknowledgement of block 0 comes after
    // block 1 went out: the device's count runs one ahead, and it restarts
    // at its last block after the host's count has ended.
    std::vector<std::string> args;
    if (restarts) args = {"--dup-ack-at", "0", "--exec-again-at", "2"};
    ASSERT_TRUE(sim.Start(args));
    const auto started = std::chrono::steady_clock::now();
    const auto run = RunCli({"flash", "--stay-in-dfu", "--port", sim.PortPath(), fw.string()});
    const auto took = std::chrono::steady_clock::now() - started;
    sim.Stop();
    if (restarts) {
      EXPECT_EQ(run.exitCode, 8) << run.err;
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_LT(took, std::chrono::seconds(3));
    }
    EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_off"), "0");
  }
}

TEST(CliFlash, LeaveDfuSwitchesDfuModeOff) {
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--in-dfu"}));
  const auto run = RunCli({"leave-dfu", "--json", "-p", sim.PortPath()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "\"dfu_exit_confirmed\":true")) << run.out;
  sim.Stop();
  EXPECT_EQ(sim.ReadReport().at("dfu_exited"), "true");
}

// After an update that broke off, neither run claims that good firmware runs.
TEST(CliFlash, AnIncompleteUpdateIsNeverCalledRunningFirmware) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(2000));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--fail-write-at", "3"}));
  const auto flash = RunCli({"flash", "-p", sim.PortPath(), fw.string()});
  EXPECT_EQ(flash.exitCode, 7) << flash.err;
  EXPECT_TRUE(Has(flash.err, "the firmware on the board is incomplete: flash it again"))
      << flash.err;
  const auto leave = RunCli({"leave-dfu", "-p", sim.PortPath()});
  EXPECT_EQ(leave.exitCode, 0) << leave.err;
  EXPECT_FALSE(Has(leave.out, "the firmware runs")) << leave.out;
  EXPECT_TRUE(
      Has(leave.out, "that firmware is incomplete and only a complete flash makes it whole"))
      << leave.out;
}

TEST(CliFlash, InterruptionsStopCleanlyWithJson) {
  for (const auto& [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", Image(65536));
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "115200"}));
    Watch w;
    w.onOutput = [&, sig = sig](const std::string&, const std::string& err, pid_t pid) {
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
    EXPECT_EQ(report.at("dfu_exited"), "false");
    EXPECT_LT(std::stoi(report.at("blocks_written")), 256);
  }
}

TEST(CliFlash, ClosedOutputDoesNotStopTheTransfer) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(8192));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--write-ms", "5"}));
  Watch w;
  w.onOutput = [](const std::string& out, const std::string&, pid_t) {
    return Has(out, "Erasing");
  };
  w.closeOutAfter = true;  // as `brevant-cli flash ... | head -3` does
  const auto run = RunCli({"flash", "-p", sim.PortPath(), fw.string()}, w);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  sim.Stop();
  const auto report = sim.ReadReport();
  EXPECT_EQ(report.at("blocks_written"), "32");
  EXPECT_EQ(report.at("dfu_exited"), "true");
}

// The image is read once, checked, and that snapshot is what the board gets:
// a file replaced or removed while the device switches to DFU mode is never
// read again.
TEST(CliFlash, TheImageCheckedIsSentWhateverBecomesOfTheFile) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "replaced");
    testing::ScratchDir dir;
    const std::string checked = Image(1000);
    const auto fw = dir.Write("fw.bin", checked);
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--dfu-on-ms", "800"}));
    Watch w;
    w.onOutput = [&](const std::string&, const std::string& err, pid_t) {
      if (!Has(err, "opened")) return false;  // with --json the lines go to standard error
      if (remove) {
        std::filesystem::remove(fw);
      } else {
        dir.Write("fw.bin", Image(1024) + "x");
      }
      return true;
    };
    const auto run = RunCli({"flash", "--json", "-p", sim.PortPath(), fw.string()}, w);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    sim.Stop();
    std::string padded = checked;
    padded.resize(1024, '\0');
    const auto sha = [](const std::string& s) {
      return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    EXPECT_EQ(sim.ReadReport().at("flash_sha256"), sha(padded));
    EXPECT_TRUE(Has(run.out, "\"file_sha256\":\"" + sha(checked) + "\"")) << run.out;
  }
}

TEST(CliFlash, UsageImageAndPortErrors) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(100));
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
  EXPECT_EQ(testing::ReadAll(fw), Image(100));
  // A usage error is one line and a pointer to the command's help.
  const auto usage = RunCli({"flash", fw.string()});
  EXPECT_EQ(usage.err,
            "brevant-cli: --port is required\nRun 'brevant-cli flash --help' for more.\n");
  const auto missing = RunCli({"flash", "--port", "/dev/brevant-no-such-port", fw.string()});
  EXPECT_TRUE(Has(missing.err, "no such port")) << missing.err;
  EXPECT_TRUE(Has(RunCli({"--version"}).out, "brevant-cli 1.")) << "version";
  EXPECT_TRUE(Has(RunCli({"leave-dfu", "-h"}).out, "--port")) << "help of a command";
  const auto info = RunCli({"info", "--json", fw.string()});
  EXPECT_NE(info.out.find("\"kind\":\"raw\",\"start_address\":0,\"size\":100"), std::string::npos)
      << info.out;
}

TEST(CliFlash, PortWithoutPermissionSaysSoWithTheRemedy) {
  // Root may open anything: the updater then runs as nobody.
  const bool root = geteuid() == 0;
  if (root && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  struct Case {
    const char* group;  // the device file's new group; empty: the pty's own (tty)
    mode_t mode;
    std::vector<std::string> words;
    bool dialoutHint;
  } cases[] = {
      // Joining a group would not help: the file's mode and owner say why.
      {"", 0, {"permission denied", " is c--------- "}, false},
      {"", 0600, {"permission denied", " is crw------- "}, false},
      // The serial group's file, and nobody is not in it.
      {"dialout", 0660, {"permission denied", "belongs to the group 'dialout'"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " " + std::to_string(c.mode));
    if (*c.group && !root) continue;  // only root can give the port another group
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", Image(100));
    chmod(fw.c_str(), 0644);
    chmod(dir.Path().c_str(), 0755);
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    if (*c.group) {
      const group* g = getgrnam(c.group);
      if (!g) continue;
      ASSERT_EQ(chown(sim.PortPath().c_str(), 0, g->gr_gid), 0);
    }
    ASSERT_EQ(chmod(sim.PortPath().c_str(), c.mode), 0);
    const auto run = RunCliAs(root, {"flash", "-p", sim.PortPath(), fw.string()});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    for (const auto& w : c.words) EXPECT_TRUE(Has(run.err, w)) << w << "\n" << run.err;
    EXPECT_EQ(Has(run.err, "usermod -aG dialout"), c.dialoutHint) << run.err;
  }
}

// The loader's cause is the system's: a folder the user may not enter is no
// missing file.
TEST(CliFlash, AnImageThatCannotBeReadSaysTheSystemsCause) {
  const bool root = geteuid() == 0;
  if (root && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  testing::ScratchDir dir;
  chmod(dir.Path().c_str(), 0755);
  const auto closed = dir.Path() / "closed";
  std::filesystem::create_directory(closed);
  const auto hidden = dir.Write("closed/fw.bin", Image(100));
  const auto hiddenHex = dir.Write("closed/fw.hex", ":00000001FF\n");
  chmod(closed.c_str(), 0700);
  if (root) {
    ASSERT_EQ(chown(closed.c_str(), 0, 0), 0);
  } else {
    chmod(closed.c_str(), 0);  // not even its owner may enter
  }
  const std::string folder = (dir.Path() / "folder.bin").string();
  std::filesystem::create_directory(folder);
  struct Case {
    std::string file;
    std::string words;
  } cases[] = {
      {hidden.string(), "cannot load " + hidden.string() + ": Permission denied"},
      {hiddenHex.string(), "Permission denied"},
      {folder, "Is a directory"},
      {(dir.Path() / "missing.bin").string(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"info", "flash"}) {
      std::vector<std::string> args = {command, c.file};
      if (command == std::string("flash")) args = {"flash", "-p", "/dev/null", c.file};
      const auto run = RunCliAs(root, args);
      EXPECT_EQ(run.exitCode, 3) << run.err;
      EXPECT_TRUE(Has(run.err, c.words)) << c.words << "\n" << run.err;
    }
  }
  chmod(closed.c_str(), 0700);
}

// A refusal, not a wait for the port: within a second, and within three
// where a sanitizer makes every process start slowly.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kPromptRefusal = std::chrono::seconds(3);
#else
constexpr auto kPromptRefusal = std::chrono::seconds(1);
#endif

TEST(CliFlash, OnePortTakesOneFlasherWhoeverRunsIt) {
  std::vector<bool> users = {false};  // as we are (root on most fixtures)
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) users.push_back(true);
  if (geteuid() != 0) std::cout << "not root: the root case is not tried\n";
  for (const bool nobody : users) {
    SCOPED_TRACE(nobody ? "as nobody" : "as the test's user");
    testing::ScratchDir dir;
    const auto big = dir.Write("big.bin", Image(16384));
    const auto small = dir.Write("small.bin", Image(300));
    chmod(dir.Path().c_str(), 0755);
    chmod(big.c_str(), 0644);
    chmod(small.c_str(), 0644);
    simtest::SimProcess sim;  // it holds the port open all along
    ASSERT_TRUE(sim.Start({"--baud", "0", "--write-ms", "25"}));
    if (nobody) {
      ASSERT_EQ(chown(sim.PortPath().c_str(), 65534, 65534), 0);
    }

    // The second flasher comes while the first writes: refused as busy at
    // once, nothing of it reaches the device. Two locks refuse it: the
    // port's lock file, and (with another lock folder, as a brevant-cli
    // that sees another one would) the device file's own lock.
    const auto locksOf = [&](const char* name) {
      const auto folder = dir / name;
      std::filesystem::create_directory(folder);
      chmod(folder.c_str(), 0777);
      return folder.string();
    };
    const std::string ours = locksOf("locks");
    const std::string theirs = locksOf("other-locks");
    setenv("BREVANT_LOCK_DIR", ours.c_str(), 1);
    CliRun second;
    CliRun third;
    std::chrono::steady_clock::duration secondTook{};
    const auto first = RunCliAs(
        nobody, {"flash", "-p", sim.PortPath(), big.string()},
        {[&](const std::string& out, const std::string&, pid_t) {
          if (!Has(out, "Erasing")) return false;
          const auto start = std::chrono::steady_clock::now();
          third = RunCliAs(nobody, {"flash", "--json", "-p", sim.PortPath(), small.string()});
          setenv("BREVANT_LOCK_DIR", theirs.c_str(), 1);
          second = RunCliAs(nobody, {"flash", "--json", "-p", sim.PortPath(), small.string()});
          setenv("BREVANT_LOCK_DIR", ours.c_str(), 1);
          secondTook = std::chrono::steady_clock::now() - start;
          return true;
        }});
    EXPECT_EQ(third.exitCode, 4) << third.err;
    EXPECT_TRUE(Has(third.err, "is in use by another brevant-cli")) << third.err;
    EXPECT_EQ(second.exitCode, 4) << second.err;
    EXPECT_TRUE(Has(second.err, "the port is busy")) << second.err;
    EXPECT_TRUE(Has(second.out, "\"result\":\"port\"")) << second.out;
    EXPECT_LT(secondTook, 2 * kPromptRefusal);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(Has(first.out, "Written 16384 bytes")) << first.out;

    // The same user again on the port the simulator still holds open.
    const auto again = RunCliAs(nobody, {"flash", "-p", sim.PortPath(), small.string()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    sim.Stop();
    const auto report = sim.ReadReport();
    // Two runs reached the device, every block of both and nothing of the refused one.
    EXPECT_EQ(report.at("frames_received.dfu_on"), "2");
    EXPECT_EQ(report.at("frames_received.erase"), "2");
    EXPECT_EQ(report.at("frames_received.write"), "66");
    const auto padded = dir.Write("padded.bin", Image(300) + std::string(512 - 300, '\0'));
    EXPECT_EQ(report.at("flash_sha256"), Sha256Of(padded));
  }
  unsetenv("BREVANT_LOCK_DIR");
}

// The value of `key` in a flat JSON object, as its text (a string with its quotes).
std::string Field(const std::string& json, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  const auto at = json.find(name);
  if (at == std::string::npos) return "(none)";
  std::size_t i = at + name.size();
  std::size_t end = i;
  if (json[i] == '"') {
    for (end = i + 1; end < json.size() && json[end] != '"'; ++end) {
      if (json[end] == '\\') ++end;
    }
    ++end;
  } else {
    end = json.find_first_of(",}", i);
  }
  return json.substr(i, end - i);
}

TEST(CliFlash, TheLogLineOfABoardSaysWhatItsJsonSays) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(1000));
  const std::string log = (dir / "updates.jsonl").string();
  // The file as a person gives it, relative to where they are.
  const std::string given = std::filesystem::relative(fw).string();
  ASSERT_NE(given.front(), '/');
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "a failed board" : "a good board");
    simtest::SimProcess sim;
    std::vector<std::string> simArgs = {"--baud", "0"};
    if (fail) simArgs.insert(simArgs.end(), {"--fail-write-at", "2"});
    ASSERT_TRUE(sim.Start(simArgs));
    std::vector<std::string> args = {"flash", "--json", "--log", log, "-p", sim.PortPath(), given};
    if (!fail) args.insert(args.end(), {"--station", "line-2", "--lot", "L9", "--operator", "bo"});
    const auto run = RunCli(args);
    EXPECT_EQ(run.exitCode, fail ? 7 : 0) << run.err;
    std::string line;
    {
      std::ifstream in(log);
      for (std::string l; std::getline(in, l);) line = l;
    }
    for (const char* key :
         {"port", "execute_text", "file", "file_sha256", "size", "checksum", "result", "exit_code",
          "retryable", "seconds", "message", "station", "lot", "operator", "version", "attempt"}) {
      EXPECT_EQ(Field(line, key), Field(run.out, key)) << key << "\n" << line << "\n" << run.out;
    }
    EXPECT_EQ(Field(line, "file"), "\"" + fw.string() + "\"");
    EXPECT_EQ(Field(line, "file_sha256"), "\"" + Sha256Of(fw) + "\"");
    EXPECT_EQ(Field(line, "checksum").rfind("\"0x", 0), 0u) << line;
    // With --json the lines for people go to standard error.
    EXPECT_TRUE(Has(run.err, "Image " + given + ": 1000 bytes, checksum " +
                                 Field(line, "checksum").substr(1, 6)))
        << run.err;
    EXPECT_NE(Field(line, "seconds"), "0.000");
    EXPECT_EQ(Field(line, "attempt"), "1");
    EXPECT_EQ(Field(line, "retryable"), fail ? "true" : "false");  // a refused block may pass again
    EXPECT_FALSE(Field(line, "version").empty());
    if (fail) {
      EXPECT_TRUE(Has(Field(line, "message"), "refused block 2")) << line;
      char host[256] = {};
      ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
      EXPECT_EQ(Field(line, "station"), "\"" + std::string(host) + "\"");  // by default
      EXPECT_EQ(Field(line, "lot"), "(none)");
    } else {
      EXPECT_EQ(Field(line, "message"), "(none)");
      EXPECT_EQ(Field(line, "station"), "\"line-2\"");
      EXPECT_EQ(Field(line, "lot"), "\"L9\"");
      EXPECT_EQ(Field(line, "operator"), "\"bo\"");
    }
  }
}

// A record that cannot be written ends the run with exit 10: found before
// DFU on when it can be (a log in a missing folder: the board is not
// touched), else after the board (its lock held elsewhere for 2 s), saying
// how the board itself ended.
TEST(CliFlash, ALogThatCannotTakeTheRecordEndsTheRunWithExit10) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(1000));
  const std::string held = dir.Write("held.jsonl", "").string();
  for (const bool missingFolder : {true, false}) {
    SCOPED_TRACE(missingFolder ? "a log in a missing folder" : "a log locked elsewhere");
    const std::string log = missingFolder ? (dir / "no-folder" / "log.jsonl").string() : held;
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    const auto run = RunCli({"flash", "--json", "--log", log, "-p", sim.PortPath(), fw.string()});
    ::close(holder);
    EXPECT_EQ(run.exitCode, 10) << run.err;
    EXPECT_EQ(Field(run.out, "result"), "\"records\"") << run.out;
    sim.Stop();
    const auto report = sim.ReadReport();
    if (missingFolder) {
      EXPECT_TRUE(Has(run.err, "its folder does not exist")) << run.err;
      EXPECT_EQ(report.at("frames_received.dfu_on"), "0");
    } else {
      EXPECT_TRUE(Has(Field(run.out, "message"), "held its lock for 2 s")) << run.out;
      EXPECT_TRUE(Has(Field(run.out, "message"), "the board itself was flashed")) << run.out;
      EXPECT_EQ(testing::ReadAll(held), "");
    }
  }
}

// What the command line makes of a file by its name and its content.
TEST(CliFlash, AFileIsSentOnlyWhenItsContentFitsItsName) {
  testing::ScratchDir dir;
  const std::string hexText = ":0400000001020304F2\n:00000001FF\n";
  const std::string elf = std::string(
                              "\x7F"
                              "ELF\x01\x01\x01\x00",
                              8) +
                          Image(200);
  struct Case {
    const char* name;
    std::string content;
    bool raw;
    int exitCode;
    const char* words;       // in standard error, or the content `info` shows
    std::size_t written;     // bytes the simulator received; 0: not flashed
    bool loadFault = false;  // refused by its reader, not for its content: no --raw advice
  } cases[] = {
      {"fw.bin", Image(300), false, 0, "content: binary", 300},
      {"fw.hex", hexText, false, 0, "content: Intel HEX text", 4},
      {"hex-saved-as.bin", hexText, false, 3, "rename it to .hex", 0},
      {"program.bin", elf, false, 3, "it is an ELF program, not a raw image; rename it to .elf", 0},
      {"program.elf", elf, false, 3, "segment 0: its program header lies beyond the end", 0, true},
      {"notes.bin", "release notes\n", false, 3, "it is text, not a raw image", 0},
      {"image.hex", Image(300), false, 3, "named .hex but holds binary", 0},
      {"notes.hex", "release notes\n", false, 3, "text that is no Intel HEX", 0},
      {"program.hex", elf, false, 3, "named .hex but holds an ELF program; rename it to .elf", 0},
      {"hex-saved-as.bin", hexText, true, 0, "content: Intel HEX text", hexText.size()},
      {"program.elf", elf, true, 0, "content: an ELF program", elf.size()},
      {"notes.hex", "release notes\n", true, 0, "content: text", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.raw ? " --raw" : ""));
    const auto file = dir.Write(c.name, c.content);
    std::vector<std::string> raw;
    if (c.raw) raw.push_back("--raw");
    std::vector<std::string> infoArgs = {"info", file.string()};
    infoArgs.insert(infoArgs.end(), raw.begin(), raw.end());
    const auto info = RunCli(infoArgs);
    EXPECT_EQ(info.exitCode, c.exitCode) << info.err;
    EXPECT_TRUE(Has(info.out + info.err, c.words)) << info.out << info.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(Has(info.err, "--raw"), !c.loadFault) << info.err;
    }

    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    std::vector<std::string> args = {"flash", "-p", sim.PortPath(), file.string()};
    args.insert(args.end(), raw.begin(), raw.end());
    const auto run = RunCli(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode != 0) {
      EXPECT_TRUE(Has(run.err, c.words)) << run.err;
    }
    sim.Stop();
    const auto report = sim.ReadReport();
    EXPECT_EQ(report.at("frames_received.dfu_on"), c.written ? "1" : "0");
    if (c.written) {
      const std::size_t blocks = (c.written + 255) / 256;
      EXPECT_EQ(report.at("blocks_written"), std::to_string(blocks));
      const std::string sent =
          c.name == std::string("fw.hex") ? std::string("\x01\x02\x03\x04") : c.content;
      const auto padded = dir.Write("padded", sent + std::string(blocks * 256 - sent.size(), '\0'));
      EXPECT_EQ(report.at("flash_sha256"), Sha256Of(padded));
    }
  }
}

// An image the device cannot hold: info says so as flash does.
TEST(CliFlash, InfoSaysWhetherTheImageFitsTheDevice) {
  testing::ScratchDir dir;
  for (const std::size_t size : {65536u, 65537u}) {
    const auto fw = dir.Write("fw.bin", Image(size));
    const auto info = RunCli({"info", fw.string()});
    const bool fits = size <= 65536;
    EXPECT_EQ(info.exitCode, fits ? 0 : 3) << info.err;
    EXPECT_TRUE(Has(info.out, fits ? "fits the device: yes (65536 bytes of APROM)"
                                   : "fits the device: no (65536 bytes of APROM)"))
        << info.out;
    if (!fits) {
      EXPECT_TRUE(Has(info.err, "65537 bytes, more than the 65536 bytes")) << info.err;
    }
    const auto json = RunCli({"info", "--json", fw.string()});
    EXPECT_TRUE(Has(json.out, std::string("\"fits_device\":") + (fits ? "true" : "false")))
        << json.out;
  }
}

TEST(CliFlash, PulledDeviceEndsWithTimeOutNotAHang) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(65536));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "115200"}));
  const test::PortNumberHold hold(sim.PortPath());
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
