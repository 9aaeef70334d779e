// brevant-cli flash against a device that misbehaves and against hostile
// files: for every fault, the exit code, the words of the failure, and
// whether the simulator's flash holds the image. Exit 0 must always mean
// that the checked image is on the board.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "image/sha256.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"
#include "support/ser2net_server.h"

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
    const char* words;                    // in standard error
    std::optional<bool> flashHoldsImage;  // what the simulator's flash holds afterwards
    bool successAlsoRight;                // exit 0 with the image on the board is right too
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
      // A second acknowledgement is caught when it comes (before the next
      // block has left the host), or at the latest after the last block.
      {"second acknowledgement hides a refused last block",
       {"--dup-ack-at", "10", "--refuse-addr", "0x3F00"},
       8,
       "answered a block twice",
       false,
       false},
      {"second acknowledgement alone",
       {"--dup-ack-at", "10"},
       8,
       "answered a block twice",
       std::nullopt,
       false},
      // Two faults at once: the device's count runs one ahead from block 0,
      // then it restarts at the last block, storing nothing.
      {"second acknowledgement, then a restart at the last block",
       {"--dup-ack-at", "0", "--exec-again-at", "63"},
       8,
       "",
       false,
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
    if (c.flashHoldsImage) {
      EXPECT_EQ(r.flashHoldsImage, *c.flashHoldsImage) << r.run.err;
    }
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

// 4, as it happens: Ctrl-C during a long erase, and a run at once after.
TEST(CliFaults, ARunRightAfterAnInterruptedOneSucceedsOrSaysTheTrueCause) {
  testing::ScratchDir dir;
  const std::string image = Image(4096);
  const auto fw = dir.Write("fw.bin", image);
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--erase-ms", "1500"}));
  Watch w;
  w.onOutput = [&](const std::string&, const std::string& err, pid_t pid) {
    if (!Has(err, "Erasing")) return false;
    kill(pid, SIGINT);
    return true;
  };
  const auto first = RunCli({"flash", "--json", "-p", sim.PortPath(), fw.string()}, w);
  ASSERT_EQ(first.exitCode, 130) << first.err;
  const auto second = RunCli({"flash", "--json", "-p", sim.PortPath(), fw.string()});
  sim.Stop();
  const bool onBoard = sim.ReadReport().at("flash_sha256") == FlashDigestOf(image);
  if (second.exitCode == 0) {
    EXPECT_TRUE(onBoard) << second.err;
  } else {
    EXPECT_EQ(second.exitCode, 8) << second.err;
    EXPECT_TRUE(Has(second.err, "answered an erase that was not sent")) << second.err;
  }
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

// 9. The operator's own terminal is no port: refused, nothing written into
// it, its settings untouched.
TEST(CliFaults, TheTerminalTheProgramRunsInIsRefusedAsAPort) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string path = ttyname(slave);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(512));
  Watch w;
  w.stdinFd = slave;
  const auto run = RunCli({"flash", "-p", path, fw.string()}, w);
  EXPECT_EQ(run.exitCode, 4) << run.err;
  EXPECT_TRUE(Has(run.err, "is the terminal this program runs in")) << run.err;
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  // Nothing was written into it.
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  char b[64];
  EXPECT_LE(read(master, b, sizeof b), 0);
  close(slave);
  close(master);
}

// Every port's terminal settings are put back at close.
TEST(CliFaults, APortsTerminalSettingsAreRestoredAtClose) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(512));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  const int port = open(sim.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0);
  // A line discipline as a terminal has it: echo, line editing, signals.
  termios before{};
  ASSERT_EQ(tcgetattr(port, &before), 0);
  before.c_lflag |= ECHO | ICANON | ISIG;
  before.c_iflag |= ICRNL | IXON;
  before.c_oflag |= OPOST;
  ASSERT_EQ(tcsetattr(port, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(port, &before), 0);
  close(port);
  const auto run = RunCli({"flash", "-p", sim.PortPath(), fw.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const int again = open(sim.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(again, 0);
  termios after{};
  ASSERT_EQ(tcgetattr(again, &after), 0);
  close(again);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  sim.Stop();
}

// 10. Device text reaches the terminal escaped; file names reach the JSON
// as valid UTF-8.
TEST(CliFaults, OutsideTextIsEscapedForTheTerminalAndValidInJson) {
  const std::string image = Image(300);
  const FaultRun r =
      FlashAgainst({"--exec-text", "\x1b]0;X\x07\x1b[2J"}, image, {}, "fw-\xff\xfe.bin");
  EXPECT_EQ(r.run.exitCode, 0) << r.run.err;
  EXPECT_FALSE(Has(r.run.err, "\x1b")) << "a raw ESC reached the terminal";
  EXPECT_TRUE(Has(r.run.err, "Device: \\x1b]0;X\\x07\\x1b[2J")) << r.run.err;
  EXPECT_FALSE(Has(r.run.err, "\xff")) << r.run.err;
  EXPECT_FALSE(Has(r.run.out, "\xff")) << r.run.out;
  EXPECT_TRUE(Has(r.run.out, "fw-\\ufffd\\ufffd.bin")) << r.run.out;
  EXPECT_TRUE(Has(r.run.out, "\"execute_text\":\"\\u001b]0;X\\u0007\\u001b[2J\"")) << r.run.out;
}

// 11. The smaller ones: the JSON on a full disk, and options out of range.
TEST(CliFaults, AJsonThatCannotBeWrittenIsSaidAndTheExitCodeStays) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(300));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  const std::string command = std::string(BREVANT_CLI_EXE) + " flash --json -p " + sim.PortPath() +
                              " " + fw.string() + " > /dev/full 2> " + (dir / "err").string();
  const int status = std::system(command.c_str());
  sim.Stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(dir / "err");
  const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Has(err, "the JSON outcome could not be written")) << err;
  EXPECT_TRUE(sim.ReadReport().at("flash_sha256") == FlashDigestOf(Image(300)));
}

TEST(CliFaults, WaitAndReadIntervalTakeFiniteNumbersInTheirRange) {
  struct Case {
    std::vector<std::string> options;
    int exitCode;
  } cases[] = {
      {{"--wait", "nan"}, 2},          {{"--wait", "1e308"}, 2},
      {{"--wait", "inf"}, 2},          {{"--wait", "86401"}, 2},
      {{"--wait", "-1"}, 2},           {{"--read-interval", "5000"}, 2},
      {{"--read-interval", "-5"}, 2},  {{"--read-interval", "nan"}, 2},
      {{"--read-interval", "200"}, 4}, {{"--wait", "0.5"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    std::vector<std::string> args{"flash", "-p", "/dev/brevant-no-such-port", "fw.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    testing::ScratchDir dir;
    args[3] = dir.Write("fw.bin", Image(100)).string();
    const auto run = RunCli(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  }
}

// 11. A serial server whose port another client holds says so: busy, exit 4.
TEST(CliFaults, ASerialServerPortHeldByAnotherClientIsBusy) {
  if (test::Ser2netServer::Program().empty()) GTEST_SKIP() << "ser2net is not installed";
  for (const auto protocol :
       {test::Ser2netServer::Protocol::RawTcp, test::Ser2netServer::Protocol::Rfc2217}) {
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", Image(300));
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    test::Ser2netServer server(dir.Path());
    ASSERT_TRUE(server.Start(sim.PortPath(), protocol)) << server.Log();
    SCOPED_TRACE(server.PortName());
    // The other client.
    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(
        std::stoi(server.PortName().substr(server.PortName().rfind(':') + 1))));
    ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ser2net opens its port
    const auto run =
        RunCli({"flash", "--connect-timeout=1000", "-p", server.PortName(), fw.string()});
    close(other);
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_TRUE(Has(run.err, "the port is busy")) << run.err;
    EXPECT_TRUE(Has(run.err, "already in use")) << run.err;
  }
}

// Ctrl-C while a network port is being connected acts at once, not after
// the connection's time-out.
TEST(CliFaults, CtrlCDuringANetworkConnectActsAtOnce) {
  // A listener that never accepts, its queue full: further connections hang.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(300));
  const std::string port = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  std::chrono::steady_clock::time_point sent;
  Watch w;
  w.onOutput = [&](const std::string&, const std::string& err, pid_t pid) {
    if (!Has(err, "Image")) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the connect is under way
    kill(pid, SIGINT);
    sent = std::chrono::steady_clock::now();
    return true;
  };
  const auto run = RunCli({"flash", "--json", "-p", port, fw.string()}, w);
  const auto took = std::chrono::steady_clock::now() - sent;
  for (const int f : fillers) close(f);
  close(listener);
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_FALSE(Has(run.err, "opened")) << "the connection did not hang: " << run.err;
  // Without the cancellation the connection's 3 s bound would run out
  // first (2.7 s after the signal); a sanitizer build ends more slowly.
  EXPECT_LT(took, std::chrono::milliseconds(2000)) << run.err;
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

// --- a device that announces itself again before the erase ---

// A 1 KiB image with a blank word at 0x300 for the board's number.
std::string StampableImage() {
  std::string image = Image(1024, 5);
  image.replace(0x300, 4, 4, '\xFF');
  return image;
}

std::string StampedWith(std::string image, std::uint32_t serial) {
  for (int i = 0; i < 4; ++i) image[0x300 + i] = static_cast<char>(serial >> (8 * i));
  return image;
}

// The value of "name": in a one-line JSON object, as its text ("" when absent).
std::string JsonValue(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const auto at = json.find(key);
  if (at == std::string::npos) return {};
  auto begin = at + key.size();
  if (json[begin] == '"') return json.substr(begin + 1, json.find('"', begin + 1) - begin - 1);
  return json.substr(begin, json.find_first_of(",}", begin) - begin);
}

// A Start made on the device's announcement is refused when the device has
// announced itself again since: the second announcement comes while the
// number is waited for (another process holds the serial file's lock) and the
// file is replaced meanwhile. Nothing is erased, the number is spent, and DFU
// mode goes off so that the board runs what it ran.
TEST(CliFaults, AnAnnouncementBeforeTheEraseFailsTheBoardAndNothingIsReloaded) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", StampableImage());
  const auto serialFile = dir.Write("serial", "1000\n");
  // Another process holds the serial file's lock for 1.5 s.
  const int lock = open(serialFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  std::thread holder([lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    close(lock);
  });
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--exec-repeat-ms", "700", "--exec-repeat-text", "APP-9"}));
  Watch w;
  w.onOutput = [&](const std::string&, const std::string& err, pid_t) {
    if (!Has(err, "opened")) return false;
    dir.Write("fw.bin", Image(2048, 9));
    return true;
  };
  const auto run = RunCli({"flash", "--json", "--expect", "SIM-*", "--stamp", "0x300:u32le",
                           "--serial-file", serialFile.string(), "-p", sim.PortPath(), fw.string()},
                          w);
  holder.join();
  EXPECT_EQ(run.exitCode, 8) << run.err;
  EXPECT_TRUE(Has(run.err, "the device restarted before the erase; nothing was erased")) << run.err;
  EXPECT_EQ(JsonValue(run.out, "result"), "timeout") << run.out;
  EXPECT_EQ(JsonValue(run.out, "serial"), "1000") << run.out;
  EXPECT_EQ(JsonValue(run.out, "dfu_exit_confirmed"), "true") << run.out;
  sim.Stop();
  const auto report = sim.ReadReport();
  EXPECT_EQ(report.at("frames_received.erase"), "0");
  EXPECT_EQ(report.at("frames_received.write"), "0");
  std::ifstream next(serialFile);
  std::string number;
  next >> number;
  EXPECT_EQ(number, "1001");  // spent: never handed out again
}

// Random misbehaviour around the announcement (a second one at any moment,
// with the same text or another, stray and late replies, noise, slow
// replies): exit 0 always means that the board's flash holds the image
// checked at the start with this board's number, and that the text checked
// with --expect is the text the run reports. No number is handed out twice.
// The seed is printed; BREVANT_PROPERTY_SEED replays a run, and
// BREVANT_PROPERTY_RUNS sets how many.
TEST(CliFaults, ExitZeroMeansTheStampedSnapshotIsOnTheBoardWhateverTheAnnouncements) {
  int runs = 200;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  runs = 40;  // the same property, fewer rounds under the slower builds
#endif
  if (const char* n = std::getenv("BREVANT_PROPERTY_RUNS")) runs = std::atoi(n);
  std::uint32_t seed = std::random_device{}();
  if (const char* s = std::getenv("BREVANT_PROPERTY_SEED")) seed = std::strtoul(s, nullptr, 10);
  std::cout << "property seed " << seed << " (BREVANT_PROPERTY_SEED=" << seed << " replays it)\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto upTo = [&](std::uint32_t n) { return std::to_string(random() % (n + 1)); };

  testing::ScratchDir dir;
  const std::string image = StampableImage();
  const auto fw = dir.Write("fw.bin", image);
  const auto serialFile = dir.Write("serial", "1\n");
  std::set<std::string> numbers;
  std::map<int, int> exits;
  int successes = 0;
  int restartsBeforeErase = 0;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> args{"--baud", "0", "--erase-ms", upTo(60), "--dfu-on-ms", upTo(40)};
    if (chance(80)) {
      // Mostly within the first 100 ms, where the checks and the stamp are.
      args.insert(args.end(), {"--exec-repeat-ms", chance(70) ? upTo(100) : upTo(600)});
      if (chance(50)) args.insert(args.end(), {"--exec-repeat-text", "BOOT-1"});
    }
    if (chance(30)) args.insert(args.end(), {"--exec-delay", upTo(50)});
    if (chance(15)) args.push_back("--stray-ack");
    if (chance(15)) args.insert(args.end(), {"--late-erase-reply", upTo(150)});
    if (chance(20)) args.push_back("--noise");
    if (chance(20)) args.insert(args.end(), {"--order", "dfu-first"});
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE("run " + std::to_string(i) + " (seed " + std::to_string(seed) + "): " + shown);

    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start(args));
    const auto run = RunCli({"flash", "--json", "--connect-timeout=2000", "--expect", "SIM-*",
                             "--stamp", "0x300:u32le", "--serial-file", serialFile.string(), "-p",
                             sim.PortPath(), fw.string()});
    sim.Stop();
    const auto report = sim.ReadReport();
    ++exits[run.exitCode];
    const std::string serial = JsonValue(run.out, "serial");
    if (!serial.empty()) {
      EXPECT_TRUE(numbers.insert(serial).second) << "number " << serial << " handed out twice";
    }
    if (Has(run.err, "restarted before the erase")) {
      ++restartsBeforeErase;
      EXPECT_EQ(report.at("frames_received.erase"), "0") << run.err;
    }
    if (run.exitCode != 0) {
      EXPECT_FALSE(JsonValue(run.out, "result").empty()) << run.out;
      continue;
    }
    ++successes;
    ASSERT_FALSE(serial.empty()) << run.out;
    const std::string stamped = StampedWith(image, static_cast<std::uint32_t>(std::stoul(serial)));
    EXPECT_EQ(report.at("flash_sha256"), FlashDigestOf(stamped)) << run.err;
    EXPECT_EQ(JsonValue(run.out, "execute_text"), "SIM-1.0") << run.out;
  }
  std::cout << successes << " of " << runs << " runs flashed the board, " << restartsBeforeErase
            << " refused a device that restarted before the erase; exit codes:";
  for (const auto& [code, count] : exits) std::cout << " " << code << "x" << count;
  std::cout << "\n";
  RecordProperty("successes", successes);
}

// Two faults of the simulated device at once, at random blocks (the last
// among them), on a line without a rate and at 115200 baud, with a number
// stamped into each image: exit 0 always means the simulator's flash holds
// the stamped image. The seed is printed; BREVANT_PROPERTY_SEED and
// BREVANT_E2E_CASES choose others.
TEST(CliFaults, NoTwoFaultsEndInExitZeroWithoutTheStampedImage) {
  const char* seedText = std::getenv("BREVANT_PROPERTY_SEED");
  const char* casesText = std::getenv("BREVANT_E2E_CASES");
  const std::uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 0) : 20270105;
  const int cases = casesText ? std::atoi(casesText) : 32;
  std::printf("seed %llu, %d cases\n", static_cast<unsigned long long>(seed), cases);
  std::mt19937_64 rng(seed);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  int successes = 0;
  int failures = 0;
  for (int i = 0; i < cases; ++i) {
    const std::uint32_t size = 0x304 + pick(12 * 256 - 0x304);
    const std::uint32_t blocks = (size + 255) / 256;
    std::string image = Image(size, static_cast<unsigned>(i));
    image.replace(0x300, 4, std::string(4, '\xFF'));
    std::vector<std::string> args = {"--baud", pick(2) ? "0" : "115200"};
    std::string what = args[1] + " baud";
    for (int k = 0; k < 2; ++k) {
      static const char* const kAtBlock[] = {"--dup-ack-at",        "--drop-reply-at",
                                             "--corrupt-reply-at",  "--exec-again-at",
                                             "--exec-after-ack-at", "--fail-write-at"};
      // Half of the faults leave a run whole when alone (noise, a late
      // execute information, a stale erase reply before the erase): some
      // runs end ok, and are checked.
      const std::uint32_t kind = pick(2) ? pick(6) : 6 + pick(3);
      if (kind < 6) {
        const std::uint32_t at = pick(3) == 0 ? blocks - 1 : pick(blocks);
        args.insert(args.end(), {kAtBlock[kind], std::to_string(at)});
      } else if (kind == 6) {
        args.push_back("--noise");
      } else if (kind == 7) {
        args.insert(args.end(), {"--exec-delay", std::to_string(pick(200))});
      } else {
        args.insert(args.end(), {"--late-erase-reply", "0"});
      }
      what += " " + args[args.size() - (kind == 6 ? 1 : 2)] + (kind == 6 ? "" : " " + args.back());
    }
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", image);
    const auto serials = dir.Write("serials", "1000\n");
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start(args)) << what;
    const CliRun run =
        RunCli({"flash", "--json", "--connect-timeout=3000", "-p", sim.PortPath(), fw.string(),
                "--stamp", "0x300:u32le", "--serial-file", serials.string()});
    sim.Stop();
    if (run.exitCode != 0) {
      ++failures;
      continue;
    }
    ++successes;
    const std::size_t at = run.out.find("\"serial\":");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::uint32_t serial =
        static_cast<std::uint32_t>(std::strtoul(run.out.c_str() + at + 9, nullptr, 10));
    std::string stamped = image;
    for (int b = 0; b < 4; ++b) stamped[0x300 + b] = static_cast<char>((serial >> (8 * b)) & 0xFF);
    EXPECT_EQ(sim.ReadReport()["flash_sha256"], FlashDigestOf(stamped))
        << "exit 0 without the stamped image: case " << i << " of seed " << seed << ": " << what
        << "\n"
        << run.err;
  }
  std::printf("%d exit 0, %d failed\n", successes, failures);
  EXPECT_GT(successes, 0);
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace brevant
