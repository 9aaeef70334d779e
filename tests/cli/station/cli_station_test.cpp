// brevant-cli station against simulated boards: a board "appears" when a
// symbolic link to a fresh simulator's pseudo-terminal is made at the port's
// path, and "goes" when the link is removed.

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
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/station_process.h"
#include "sim/sim_harness.h"
#include "support/flat_json.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using Clock = std::chrono::steady_clock;
using test::CliRun;
using test::Count;
using test::RunCli;
using test::StationProcess;

// The port locks of every brevant-cli this test starts go to `dir`.
void LocksIn(const testing::ScratchDir& dir) {
  ::setenv("BREVANT_LOCK_DIR", dir.Path().c_str(), 1);
}

// Points `link` at `target` in one step (a new link renamed over the old):
// the port is never absent in between.
void Repoint(const std::string& link, const std::string& target) {
  // The new link is made beside the old one, so the rename stays within one folder and replaces
  // the link in a single step. A remove followed by a create would leave a moment with no port,
  // which a station could take for a board that went away. The rename also uses up the ".next"
  // name, so a later call for the same link can create it again.
  const std::string next = link + ".next";
  std::filesystem::create_symlink(target, next);
  std::filesystem::rename(next, link);
}

// A 1 KiB image of patterned bytes with sixteen 0xFF bytes from 0x100 on. That gap takes the
// stamps used below, six ASCII characters or a four-byte u32le, without covering image data.
std::string Image() {
  std::string s(1024, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t i = 0x100; i < 0x110; ++i) s[i] = '\xFF';
  return s;
}

// Two stations run in turn over one serial file and one log. The first gives 41, 42 and 43 to
// three boards on one port. The second is a new process and must carry on with 44 and 45 on two
// ports, which shows that the numbering lives in the file and not in the process.
TEST(CliStation, BoardAfterBoardOnOnePortThenTwoPortsWithOneFailing) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image());
  const auto serial = dir.Write("serial", "41\n");
  const std::string log = (dir / "boards.log").string();
  const std::string port = (dir / "fixture1").string();
  // Both stations get these same arguments; the checks on five log lines and on the final serial
  // number depend on their sharing the two files.
  const std::vector<std::string> common = {
      "--stamp", "0x100:ascii:6", "--serial-file", serial.string(), "--log", log, fw.string()};
  {
    std::vector<std::string> args = {"-p", port};
    args.insert(args.end(), common.begin(), common.end());
    StationProcess station(args);
    // Waiting for this line before making the link means that the board arrives at a station that
    // is already watching an empty port.
    ASSERT_TRUE(station.WaitFor("waiting for a board")) << station.Out();
    for (int i = 0; i < 3; ++i) {
      const std::string dump = (dir / ("dump" + std::to_string(i))).string();
      simtest::SimProcess sim;
      ASSERT_TRUE(sim.Start({"--baud", "0", "--dump", dump}));
      std::filesystem::create_symlink(sim.PortPath(), port);
      // The board count and the serial number rise together: for i = 0 the text is "ok #1 serial
      // 41", for i = 2 it is "ok #3 serial 43".
      const std::string ok = "ok #" + std::to_string(i + 1) + " serial " + std::to_string(41 + i);
      ASSERT_TRUE(station.WaitFor(ok)) << station.Out();
      std::filesystem::remove(port);
      // The count covers everything the station has written since it started, hence i + 1. With a
      // plain wait, the first board's "board gone" would satisfy the second board's wait at once,
      // and the next link could be made before the station had seen the port empty.
      ASSERT_TRUE(station.WaitFor("board gone", i + 1)) << station.Out();
      // The simulator is stopped before its dump is read, so the file can no longer change under
      // the check.
      sim.Stop();
      // The stamp is six digits padded with zeros: 41 becomes "000041". The fixed "0000" fits
      // because all three numbers have two digits.
      EXPECT_EQ(testing::ReadAll(dump).substr(0x100, 6), "0000" + std::to_string(41 + i));
    }
    // Four in all: one wait at start and one after each of the three boards.
    ASSERT_TRUE(station.WaitFor("waiting for a board", 4)) << station.Out();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(), 0) << station.Out();
    EXPECT_NE(station.Out().find("3 ok, 0 failed"), std::string::npos) << station.Out();
  }
  // Two fixtures at once; the second board refuses a block.
  const std::string port2 = (dir / "fixture2").string();
  std::vector<std::string> args = {"-p", port, "-p", port2};
  args.insert(args.end(), common.begin(), common.end());
  StationProcess station(args);
  ASSERT_TRUE(station.WaitFor("waiting for a board", 2)) << station.Out();
  simtest::SimProcess good;
  simtest::SimProcess bad;
  // The 1024-byte image is four 256-byte blocks, so at 20 ms a write each update lasts about 80
  // ms. That gives the two boards time to be in progress together. The refusal at block 2 comes in
  // the middle of the image, after one block has been accepted.
  ASSERT_TRUE(good.Start({"--baud", "0", "--write-ms", "20"}));
  ASSERT_TRUE(bad.Start({"--baud", "0", "--write-ms", "20", "--fail-write-at", "2"}));
  std::filesystem::create_symlink(good.PortPath(), port);
  std::filesystem::create_symlink(bad.PortPath(), port2);
  // Both results: "ok … — remove the board", "FAILED … — set the board aside".
  ASSERT_TRUE(station.WaitFor("\u2014 ", 2)) << station.Out();
  station.Signal(SIGINT);
  // One failed board decides the exit code even though the other passed: 7 is the code of a failed
  // write.
  EXPECT_EQ(station.Wait(), 7) << station.Out();
  const std::string out = station.Out();
  EXPECT_NE(out.find("1 ok, 1 failed"), std::string::npos) << out;
  EXPECT_NE(out.find(port2 + ": FAILED #"), std::string::npos) << out;
  EXPECT_NE(out.find(port + ": ok #"), std::string::npos) << out;
  // Every board one log line, each with its own number: 41..45.
  const std::string lines = testing::ReadAll(log);
  // Three boards from the first station and two from the second make five records, so the second
  // station must have added to the log and not started it afresh.
  EXPECT_EQ(Count(lines, "\n"), 5u) << lines;
  for (int n = 41; n <= 45; ++n) {
    // A number is followed by "}" when it is the record's last field and by "," otherwise, so the
    // two counts are added. Including the delimiter also keeps 41 from matching a longer number
    // such as 410.
    EXPECT_EQ(Count(lines, "\"serial\":" + std::to_string(n) + "}") +
                  Count(lines, "\"serial\":" + std::to_string(n) + ","),
              1u)
        << n << "\n"
        << lines;
  }
  EXPECT_EQ(Count(lines, "\"result\":\"write\""), 1u) << lines;
  // The file holds the next number to give. The board that failed used up its number too, so five
  // boards move it from 41 to 46.
  EXPECT_EQ(testing::ReadAll(serial), "46\n");
}

// The station pins the image it checked at start: a file replaced between two
// boards never reaches a board, and the station says so once.
TEST(CliStation, AFileReplacedBetweenTwoBoardsNeverReachesABoard) {
  testing::ScratchDir dir;
  const std::string image = Image();
  const auto fw = dir.Write("fw.bin", image);
  const auto serial = dir.Write("serial", "7\n");
  const std::string port = (dir / "fixture1").string();
  StationProcess station(
      {"-p", port, "--stamp", "0x100:ascii:6", "--serial-file", serial.string(), fw.string()});
  ASSERT_TRUE(station.WaitFor("waiting for a board")) << station.Out();
  // The first pass flashes the file as it was at start. The second replaces it while the port is
  // empty, so the station meets the change when it takes board 2.
  for (int i = 0; i < 2; ++i) {
    // Between the boards: another image, with data where the stamp goes.
    if (i == 1) dir.Write("fw.bin", std::string(2048, 'x'));
    const std::string dump = (dir / ("dump" + std::to_string(i))).string();
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--dump", dump}));
    std::filesystem::create_symlink(sim.PortPath(), port);
    const std::string number = std::to_string(7 + i);
    ASSERT_TRUE(station.WaitFor("ok #" + std::to_string(i + 1) + " serial " + number))
        << station.Out();
    std::filesystem::remove(port);
    ASSERT_TRUE(station.WaitFor("board gone", i + 1)) << station.Out();
    sim.Stop();
    // The expected flash is built from the image in memory, not from the file, which by the second
    // pass holds something else. With numbers 7 and 8 the stamps are "000007" and "000008". The
    // whole dump is compared, so a single byte or a length taken from the 2048-byte replacement
    // would show.
    std::string expected = image;
    expected.replace(0x100, 6, "00000" + number);
    EXPECT_EQ(testing::ReadAll(dump), expected) << "board " << i + 1;
  }
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 0) << station.Out();
  EXPECT_EQ(Count(station.Out(), "changed on disk"), 1u) << station.Out();
}

TEST(CliStation, ABoardPulledMidUpdateEndsWithItsCauseAndTheNextOneIsFlashed) {
  testing::ScratchDir dir;
  // At 256 bytes a block this is 32 blocks; with 40 ms a write the update takes about 1.3 s, which
  // leaves time to pull the board after "Erased" appears and before the last block.
  std::string image(8192, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  const auto fw = dir.Write("fw.bin", image);
  const std::string port = (dir / "fixture").string();
  const std::string log = (dir / "boards.log").string();
  StationProcess station({"-p", port, "--log", log, fw.string()});
  ASSERT_TRUE(station.WaitFor("waiting for a board")) << station.Out();
  {
    // Held by pointer so that the simulator can be ended in the middle of the test, while the
    // station is still talking to it.
    auto pulled = std::make_unique<simtest::SimProcess>();
    ASSERT_TRUE(pulled->Start({"--baud", "0", "--write-ms", "40"}));
    std::filesystem::create_symlink(pulled->PortPath(), port);
    ASSERT_TRUE(station.WaitFor("Erased")) << station.Out();
    // The adapter goes: its device file and the line with it.
    std::filesystem::remove(port);
    pulled.reset();
  }
  ASSERT_TRUE(station.WaitFor("FAILED #1")) << station.Out();
  ASSERT_TRUE(station.WaitFor("set the board aside")) << station.Out();
  // The second wait line shows that the station has finished with the pulled board. The next link
  // is made after it, so it counts as a new arrival.
  ASSERT_TRUE(station.WaitFor("waiting for a board", 2)) << station.Out();
  simtest::SimProcess next;
  ASSERT_TRUE(next.Start({"--baud", "0"}));
  std::filesystem::create_symlink(next.PortPath(), port);
  ASSERT_TRUE(station.WaitFor("ok #2")) << station.Out();
  station.Signal(SIGINT);
  // The later success does not clear the earlier failure: a station that saw any board fail here
  // ends with a code other than 0.
  EXPECT_NE(station.Wait(), 0) << station.Out();
  EXPECT_NE(station.Out().find("1 ok, 1 failed"), std::string::npos) << station.Out();
  // The pulled board leaves a record just as the good one does.
  EXPECT_EQ(Count(testing::ReadAll(log), "\n"), 2u);
  EXPECT_NE(station.Out().find("FAILED #1: timeout, exit 8"), std::string::npos) << station.Out();
}

TEST(CliStation, OnAPortThatStaysEnterStartsTheNextBoard) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image());
  const std::string port = (dir / "fixed").string();
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  // The link exists before the station starts and is not removed during the test, so no departure
  // or arrival can start the second update. Enter is the one trigger left.
  std::filesystem::create_symlink(sim.PortPath(), port);
  StationProcess station({"-p", port, fw.string()});
  ASSERT_TRUE(station.WaitFor("ok #1")) << station.Out();
  // Checked before Enter is typed: one "connecting" so far means that the station did not begin
  // the same board again by itself after its result.
  EXPECT_EQ(Count(station.Out(), "connecting"), 1u);
  station.Type("\n");
  ASSERT_TRUE(station.WaitFor("ok #2")) << station.Out();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 0) << station.Out();
  sim.Stop();
  // Two erase frames on one simulator confirm that the second update really reached the same
  // board, not just that a second "ok" was printed.
  EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), "2");
}

TEST(CliStation, CtrlCOnceLetsTheBoardFinishTwiceInterruptsIt) {
  testing::ScratchDir dir;
  std::string image(8192, '\x00');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  const auto fw = dir.Write("fw.bin", image);
  // Each pass uses its own port name and a fresh simulator, so the counts of written blocks belong
  // to that pass alone.
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice" : "once");
    const std::string port = (dir / (twice ? "p2" : "p1")).string();
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--write-ms", "40"}));  // 32 blocks: 1.3 s
    std::filesystem::create_symlink(sim.PortPath(), port);
    StationProcess station({"-p", port, fw.string()});
    ASSERT_TRUE(station.WaitFor("Erased")) << station.Out();
    station.Signal(SIGINT);
    // The second signal waits until the first has been answered. Two SIGINTs sent back to back may
    // be merged into one while the first is still pending, and the "twice" case would then behave
    // like "once".
    ASSERT_TRUE(station.WaitFor("stopping")) << station.Out();
    if (twice) station.Signal(SIGINT);
    const int code = station.Wait();
    sim.Stop();
    const auto report = sim.ReadReport();
    if (twice) {
      // 130 is 128 + 2, the usual code for a process ended by SIGINT.
      EXPECT_EQ(code, 130) << station.Out();
      EXPECT_NE(station.Out().find("0 ok, 1 failed"), std::string::npos) << station.Out();
      // All 32 blocks would mean that the update ran to its end and the second signal interrupted
      // nothing.
      EXPECT_NE(report.at("blocks_written"), "32");
    } else {
      EXPECT_EQ(code, 0) << station.Out();
      EXPECT_NE(station.Out().find("1 ok, 0 failed"), std::string::npos) << station.Out();
      EXPECT_EQ(report.at("blocks_written"), "32");
      EXPECT_EQ(Count(station.Out(), "connecting"), 1u) << station.Out();  // no new board
    }
  }
}

// What the trials found, each refused at start, before any board: a record
// the station could not write, one device under two names, a port another
// brevant-cli holds, a retry count out of range.
TEST(CliStation, WhatCannotWorkIsRefusedAtStart) {
  testing::ScratchDir dir;
  // The lock folder goes into the environment before any brevant-cli starts, since child processes
  // inherit it at their start. The holder and the commands in the table must see the same folder,
  // or they would not find each other's locks.
  LocksIn(dir);
  const auto fw = dir.Write("fw.bin", Image());
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  const std::string port = (dir / "fixture").string();
  std::filesystem::create_symlink(sim.PortPath(), port);
  // No link is ever made at this path, so the holder keeps waiting and the port is held by its
  // name alone, with no device behind it.
  const std::string held = (dir / "held").string();  // a station runs on it
  StationProcess holder({"-p", held, fw.string()});
  ASSERT_TRUE(holder.WaitFor("waiting for a board")) << holder.Out();
  // The text begins with a valid number on purpose: a reader that stopped at the first non-digit
  // would accept it as 1000.
  const std::string text = dir.Write("text-serial", "1000 boards\n").string();
  const std::string missing = (dir / "no-folder" / "x").string();
  // One refused command: a label for the trace, the full command line, the exit code it must end
  // with and words that its error output must contain.
  struct Row {
    const char* finding;
    std::vector<std::string> args;
    int exitCode;
    std::string words;
  } rows[] = {
      {"a log in a missing folder",
       {"station", "-p", port, "--log", missing, fw.string()},
       10,
       "its folder does not exist"},
      {"a serial file in a missing folder",
       {"station", "-p", port, "--stamp", "0x100:u32le", "--serial-file", missing, fw.string()},
       10,
       "folder does not exist"},
      {"a serial file with text after the number",
       {"station", "-p", port, "--stamp", "0x100:u32le", "--serial-file", text, fw.string()},
       10,
       "holds no number"},
      {"one device under two names",
       {"station", "-p", port, "-p", sim.PortPath(), fw.string()},
       2,
       "one device under two names"},
      {"a second station on a port",
       {"station", "-p", held, fw.string()},
       4,
       "port " + held + " is in use by another brevant-cli"},
      {"a flash on a station's port",
       {"flash", "-p", held, fw.string()},
       4,
       "port " + held + " is in use by another brevant-cli"},
      {"a gang on a station's port",
       {"flash", "-p", port, "-p", held, fw.string()},
       4,
       "port " + held + " is in use"},
      {"more than 5 retries",
       {"station", "-p", port, "--retries", "6", fw.string()},
       2,
       "--retries needs a whole number from 0 to 5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.finding);
    // Each command runs to its end by itself, without a signal, so a command that was accepted
    // instead of refused would not pass unnoticed. The holder stays up through the whole table
    // because three rows need its lock.
    const auto run = test::RunCli(row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
    EXPECT_NE(run.err.find(row.words), std::string::npos) << run.err;
  }
  sim.Stop();
  EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_on"), "0");  // no board was touched
  holder.Signal(SIGINT);
  // A clean end shows that the refused commands left the running station undisturbed.
  EXPECT_EQ(holder.Wait(), 0) << holder.Out();
}

// A record that cannot be written mid-run: that board fails for it, the
// station takes no board after it, says so, and ends with exit 10.
TEST(CliStation, ALogThatCannotBeWrittenStopsTheStationTakingBoards) {
  testing::ScratchDir dir;
  LocksIn(dir);
  const auto fw = dir.Write("fw.bin", Image());
  const std::string log = (dir / "boards.log").string();
  const std::string port = (dir / "fixture").string();
  StationProcess station({"-p", port, "--log", log, fw.string()});
  ASSERT_TRUE(station.WaitFor("waiting for a board")) << station.Out();
  // Each board's terminal keeps its number, so that no two boards share a
  // device node.
  std::vector<std::unique_ptr<test::PortNumberHold>> holds;
  for (int board = 1; board <= 3; ++board) {
    if (board == 2) {
      // Changed after board 1 has its "ok" and before board 2 is plugged in, so the log is
      // writable at start and for the first record and fails from the second one on.
      ASSERT_EQ(::chmod(log.c_str(), 0444), 0);  // no write bit: refused, even by root
    }
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    // The holds live in a vector outside the loop, so every number stays taken until the test
    // ends, not just until the next board.
    holds.push_back(std::make_unique<test::PortNumberHold>(sim.PortPath()));
    std::filesystem::create_symlink(sim.PortPath(), port);
    if (board == 1) {
      ASSERT_TRUE(station.WaitFor("ok #1")) << station.Out();
    }
    if (board == 2) {
      ASSERT_TRUE(station.WaitFor("records failed")) << station.Out();
    }
    if (board == 3) {
      // Plugged in and left for several polls: never taken.
      ASSERT_FALSE(station.WaitFor("board #3", 1, std::chrono::milliseconds(800))) << station.Out();
    }
    std::filesystem::remove(port);
    sim.Stop();
  }
  station.Signal(SIGINT);
  // Both boards took the image, yet the station ends with the records code 10, so a lost record
  // cannot pass for a clean run.
  EXPECT_EQ(station.Wait(), 10) << station.Out();
  EXPECT_NE(station.Out().find("FAILED #2: records, exit 10"), std::string::npos) << station.Out();
  EXPECT_NE(station.Out().find("the board itself was flashed"), std::string::npos) << station.Out();
  // Board 1's record is the one line: board 2's could not be written and board 3 was not taken.
  EXPECT_EQ(Count(testing::ReadAll(log), "\n"), 1u);
}

// A board is known by its device node, not its port's path: a port pointed
// at another board in one step (never absent between two looks) is a new
// board, after the last board's result or while it is still ending.
TEST(CliStation, APortReplacedInOneStepIsANewBoard) {
  testing::ScratchDir dir;
  LocksIn(dir);
  std::string image(8192, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  const auto fw = dir.Write("fw.bin", image);
  for (const bool duringUpdate : {false, true}) {
    SCOPED_TRACE(duringUpdate ? "while the board is still being flashed" : "after its result");
    const std::string port = (dir / (duringUpdate ? "p2" : "p1")).string();
    // Held by pointer so that one case can end it at the moment the port moves, while the other
    // leaves it running.
    auto first = std::make_unique<simtest::SimProcess>();
    // At 40 ms a write the 32 blocks take about 1.3 s, long enough to repoint the port between
    // "Erased" and the last block. The other case wants the result quickly, so it uses 1 ms.
    ASSERT_TRUE(first->Start({"--baud", "0", "--write-ms", duringUpdate ? "40" : "1"}));
    std::filesystem::create_symlink(first->PortPath(), port);
    StationProcess station({"-p", port, fw.string()});
    ASSERT_TRUE(station.WaitFor(duringUpdate ? "Erased" : "ok #1")) << station.Out();
    simtest::SimProcess second;
    // The second simulator starts while the first is still running. Two terminals open at once
    // cannot have the same device node, so the station can tell the boards apart.
    ASSERT_TRUE(second.Start({"--baud", "0"}));
    Repoint(port, second.PortPath());
    if (duringUpdate) first.reset();  // the first board's adapter goes with it
    ASSERT_TRUE(station.WaitFor("ok #2")) << station.Out();
    station.Signal(SIGINT);
    // The exit code is left unchecked, because the first board passes in one case and is cut off
    // in the other.
    station.Wait();
    second.Stop();
    // 8192 / 256 = 32: the second board got the whole image, not just the blocks that the first
    // one still lacked.
    EXPECT_EQ(second.ReadReport().at("blocks_written"), "32");
  }
}

// --retries: a board that fails with a transient cause is tried again in
// the same DFU session (the erase again, no DFU off between the attempts)
// and keeps its number; every attempt is one record. A system mode is never
// retried.
TEST(CliStation, ARetriedBoardKeepsItsNumberAndEachAttemptIsARecord) {
  testing::ScratchDir dir;
  LocksIn(dir);
  const auto fw = dir.Write("fw.bin", Image());
  const auto serial = dir.Write("serial", "100\n");
  const std::string log = (dir / "boards.log").string();
  const std::string flaky = (dir / "flaky").string();
  const std::string locked = (dir / "locked").string();
  simtest::SimProcess once;     // refuses one block, once
  simtest::SimProcess sysmode;  // in a system mode that forbids the update
  const std::string dump = (dir / "dump").string();
  ASSERT_TRUE(once.Start({"--baud", "0", "--fail-write-at", "2", "--dump", dump}));
  ASSERT_TRUE(sysmode.Start({"--baud", "0", "--sysmode", "3"}));
  std::filesystem::create_symlink(once.PortPath(), flaky);
  std::filesystem::create_symlink(sysmode.PortPath(), locked);
  StationProcess station({"-p", flaky, "-p", locked, "--retries", "2", "--stamp", "0x100:ascii:6",
                          "--serial-file", serial.string(), "--log", log, fw.string()});
  // The two ports run side by side and may finish in either order. Each wait looks for the wording
  // of one outcome, "remove the board" for a pass and "set the board aside" for a failure, so the
  // order does not matter.
  ASSERT_TRUE(station.WaitFor("remove the board")) << station.Out();
  ASSERT_TRUE(station.WaitFor("set the board aside")) << station.Out();
  station.Signal(SIGINT);
  // 5 is the system-mode failure. The flaky board's refused write would be 7, but it passed on its
  // retry and so does not set the code.
  EXPECT_EQ(station.Wait(), 5) << station.Out();
  EXPECT_NE(station.Out().find(flaky + ": ok #"), std::string::npos) << station.Out();
  EXPECT_NE(station.Out().find("serial 100 (attempt 2)"), std::string::npos) << station.Out();
  once.Stop();
  sysmode.Stop();
  const auto flakyFrames = once.ReadReport();
  EXPECT_EQ(flakyFrames.at("frames_received.erase"), "2");
  EXPECT_EQ(flakyFrames.at("frames_received.dfu_on"), "1");
  EXPECT_EQ(flakyFrames.at("frames_received.dfu_off"), "1");  // after the whole image only
  // One DFU-on frame although two retries were allowed: the board was asked once and then given
  // up.
  EXPECT_EQ(sysmode.ReadReport().at("frames_received.dfu_on"), "1");
  EXPECT_EQ(testing::ReadAll(dump).substr(0x100, 6), "000100");
  EXPECT_EQ(testing::ReadAll(serial),
            "101\n");  // one number for the flaky board, none for the other
  std::vector<std::map<std::string, std::string>> records;
  std::istringstream lines(testing::ReadAll(log));
  for (std::string line; std::getline(lines, line);) {
    const auto record = testing::ParseFlatJsonObject(line);
    ASSERT_TRUE(record) << line;
    records.push_back(*record);
  }
  ASSERT_EQ(records.size(), 3u);
  // Grouping by port keeps the check independent of how the two ports' records mix in the log,
  // while the order of attempts within a port still counts.
  std::map<std::string, std::vector<std::string>> attempts;  // port: "attempt result serial"
  for (const auto& r : records) {
    // A board refused before it was given a number has no serial field, and "-" stands for that.
    const auto serialOf = r.count("serial") ? r.at("serial") : "-";
    attempts[r.at("port")].push_back(r.at("attempt") + " " + r.at("result") + " " + serialOf);
  }
  EXPECT_EQ(attempts[flaky], (std::vector<std::string>{"1 write 100", "2 ok 100"}));
  EXPECT_EQ(attempts[locked], (std::vector<std::string>{"1 system_mode -"}));
}

// station --json: standard output is the event stream alone, one object per
// line; every line names its event, port, station and time; the records
// carry the station, lot, operator and version.
TEST(CliStation, TheEventStreamIsOneJsonObjectPerLine) {
  testing::ScratchDir dir;
  LocksIn(dir);
  std::string image(8192, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 5 + 2);
  const auto fw = dir.Write("fw.bin", image);
  const std::string port = (dir / "fixture").string();
  const std::string log = (dir / "boards.log").string();
  // Standard error goes to a file of its own, so Out() holds standard output alone and any stray
  // human-readable line there would fail the parse below.
  StationProcess station({"--json", "-p", port, "--station", "line-7", "--lot", "L42", "--operator",
                          "ana", "--log", log, fw.string()},
                         (dir / "stderr").string());
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  std::filesystem::create_symlink(sim.PortPath(), port);
  ASSERT_TRUE(station.WaitFor("\"event\":\"totals\"")) << station.Out();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 0) << station.Out();
  std::vector<std::map<std::string, std::string>> events;
  std::istringstream lines(station.Out());
  for (std::string line; std::getline(lines, line);) {
    const auto event = testing::ParseFlatJsonObject(line);
    ASSERT_TRUE(event) << "not one JSON object: " << line;
    for (const char* field : {"event", "port", "station", "time"}) {
      ASSERT_EQ(event->count(field), 1u) << field << " missing: " << line;
    }
    const std::string& time = event->at("time");  // 2026-12-16T04:36:36.250Z
    EXPECT_TRUE(time.size() == 24 && time[10] == 'T' && time[19] == '.' && time[23] == 'Z') << time;
    EXPECT_EQ(event->at("station"), "line-7");
    events.push_back(*event);
  }
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e.at("event"));
  // The full order of one board's events: index 0 is the arrival, 1 to 10 the progress, 11 the
  // result, 12 the totals after the board and 13 the closing totals. The lookups by index below
  // rely on it, which is why a mismatch ends the test here.
  std::vector<std::string> expected{"arrived"};
  expected.insert(expected.end(), 10, "progress");
  expected.insert(expected.end(), {"result", "totals", "totals"});
  ASSERT_EQ(kinds, expected) << station.Out();
  for (int tenth = 1; tenth <= 10; ++tenth) {
    const auto& progress = events[static_cast<std::size_t>(tenth)];
    EXPECT_EQ(progress.at("total"), "8192");
    // The update moves in blocks, so an event may report more than its exact tenth but not less.
    // For the third, 8192 * 3 / 10 gives 2457, and the first block boundary at or past it is 2560.
    EXPECT_GE(std::stoul(progress.at("bytes")), 8192u * static_cast<unsigned>(tenth) / 10);
    EXPECT_EQ(progress.at("port"), port);
  }
  const auto& result = events[11];
  for (const auto& [field, value] :
       std::map<std::string, std::string>{{"result", "ok"},
                                          {"exit_code", "0"},
                                          {"attempt", "1"},
                                          {"lot", "L42"},
                                          {"operator", "ana"},
                                          {"port", port},
                                          {"bytes_acknowledged", "8192"},
                                          {"board", "1"}}) {
    EXPECT_EQ(result.at(field), value) << field;
  }
  EXPECT_EQ(result.at("file_sha256").size(), 64u);
  EXPECT_FALSE(result.at("version").empty());
  EXPECT_EQ(events[12].at("ok"), "1");
  // The closing totals belong to the whole station, so they name no port, and "final" marks them
  // as the last.
  EXPECT_EQ(events.back().at("port"), "null");
  EXPECT_EQ(events.back().at("final"), "true");
  // The log line says the same of the board.
  const auto record = testing::ParseFlatJsonObject(testing::ReadAll(log));
  ASSERT_TRUE(record);
  for (const char* field : {"station", "lot", "operator", "version", "attempt", "file_sha256"}) {
    EXPECT_EQ(record->at(field), result.at(field)) << field;
  }
  EXPECT_NE(testing::ReadAll(dir / "stderr").find("ok #1"), std::string::npos);
}

// A recipe's hooks, with a script that writes down the arguments it got.
struct HookedStation {
  explicit HookedStation(const testing::ScratchDir& dir) : dir_(dir) {
    // Set before the script is written, because the path becomes part of the script's text. The
    // script ends each argument with a NUL and each call with a newline, so spaces and quotes
    // inside an argument survive. With "sleep" as its first argument it replaces itself by a 30 s
    // sleep and records nothing.
    calls = (dir / "calls").string();
    script = dir.Write("hook.sh",
                       "#!/bin/sh\n"
                       "[ \"$1\" = sleep ] && exec sleep 30\n"
                       "{ printf '%s\\0' \"$@\"; printf '\\n'; } >> '" +
                           calls + "'\n")
                 .string();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    fw = dir.Write("fw.bin", Image()).string();
    const CliRun info = RunCli({"info", "--json", fw});
    const auto at = info.out.find("\"file_sha256\":\"");
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor. If the field is missing, sha stays empty.
    EXPECT_NE(at, std::string::npos) << info.out;
    // 15 is the length of the searched text "file_sha256":" with its quotes and colon, so the copy
    // starts at the first of the digest's 64 hex digits.
    if (at != std::string::npos) sha = info.out.substr(at + 15, 64);
  }
  // The extra keys are appended as they stand, so each must end with its own newline. The recipe
  // names the image, serial file and log without a folder, and the tests put them beside it. A
  // second call writes the same recipe.ini again.
  std::string Recipe(const std::string& keys) const {
    return dir_
        .Write("recipe.ini", "[recipe]\nimage = fw.bin\nsha256 = " + sha +
                                 "\nstamp = 0x100:ascii:6\nserial-file = serial\nlot = L7\n" + keys)
        .string();
  }
  // Each call's arguments, in the order of the calls.
  std::vector<std::vector<std::string>> Calls() const {
    // The reverse of the script's format: newlines separate calls and NULs end arguments. "fail",
    // NUL, "p", NUL gives two arguments with no empty one after them, while an empty argument in
    // the middle is kept. An argument with a newline in it would be split in two, so the tests use
    // none.
    std::vector<std::vector<std::string>> all;
    std::istringstream lines(testing::ReadAll(calls));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> args;
      std::istringstream words(line);
      for (std::string w; std::getline(words, w, '\0');) args.push_back(w);
      all.push_back(args);
    }
    return all;
  }
  std::vector<std::map<std::string, std::string>> Events(const std::string& out,
                                                         const std::string& kind) const {
    // Lines that are not a JSON object are skipped; the matches keep the order of the stream, so
    // back() on the totals gives the latest ones.
    std::vector<std::map<std::string, std::string>> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const auto e = testing::ParseFlatJsonObject(line);
      if (e && e->at("event") == kind) found.push_back(*e);
    }
    return found;
  }

  // A reference, not a copy: the scratch folder must outlive this object, so the tests declare the
  // folder first.
  const testing::ScratchDir& dir_;
  std::string calls, script, fw, sha;
};

// Hostile execute texts reach the hook as one argument each, byte for byte,
// and nothing runs them; on-fail runs for a failing board and on-ok does
// not; a retried board's hook runs once, after its last attempt.
TEST(CliStation, AHookGetsEachFactAsOneArgumentOnceAfterTheBoardsLastAttempt) {
  testing::ScratchDir dir;
  LocksIn(dir);
  HookedStation h(dir);
  dir.Write("serial", "100\n");
  // The two hooks pass the execute text in different ways: quoted together with a fixed word for
  // on-ok, and bare for on-fail. In both it must arrive as one argument, even when it contains a
  // space, so values must go in after the command line has been split into words.
  const std::string recipe =
      h.Recipe("retries = 2\non-ok = " + h.script +
               " ok {serial} {port} \"exec {execute_text}\" {attempt} {result} {lot}\n"
               "on-fail = " +
               h.script + " fail {port} {execute_text} {attempt} {result}\n");
  const std::string hostile = "$(touch x);rm /*";  // the simulator's 16 characters
  // A space and a lone double quote: either would change the number of arguments if the text were
  // split or unquoted again after it was put in.
  const std::string quoted = "a b\"c";
  simtest::SimProcess good, flaky, locked;
  ASSERT_TRUE(good.Start({"--baud", "0", "--exec-text", hostile}));
  ASSERT_TRUE(flaky.Start({"--baud", "0", "--exec-text", quoted, "--fail-write-at", "2"}));
  ASSERT_TRUE(locked.Start({"--baud", "0", "--exec-text", quoted, "--sysmode", "3"}));
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  std::filesystem::create_symlink(good.PortPath(), a);
  std::filesystem::create_symlink(flaky.PortPath(), b);
  std::filesystem::create_symlink(locked.PortPath(), c);
  StationProcess station({"--json", "--recipe", recipe, "-p", a, "-p", b, "-p", c},
                         (dir / "stderr").string());
  // One totals event for each of the three boards; the hook figures checked below are complete by
  // then.
  ASSERT_TRUE(station.WaitFor("\"event\":\"totals\"", 3)) << station.Out();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 5) << station.Out();
  std::map<std::string, std::vector<std::string>> byPort;
  for (const auto& args : h.Calls()) {
    ASSERT_GE(args.size(), 3u);
    // The port is the third argument of an on-ok call and the second of an on-fail call, following
    // the two hook lines of the recipe. A repeated call for a port would overwrite its entry,
    // which is why the number of calls is checked separately below.
    byPort[args[0] == "ok" ? args[2] : args[1]] = args;
  }
  ASSERT_EQ(h.Calls().size(), 3u) << testing::ReadAll(h.calls);
  // The two boards run at the same time, so either may take 100 first. The set accepts both orders
  // but no duplicate, and the comparisons below take the serial from the call itself. The locked
  // board takes no number.
  const std::set<std::string> numbers{byPort[a].at(1), byPort[b].at(1)};
  EXPECT_EQ(numbers, (std::set<std::string>{"100", "101"}));
  EXPECT_EQ(byPort[a], (std::vector<std::string>{"ok", byPort[a].at(1), a, "exec " + hostile, "1",
                                                 "ok", "L7"}));
  EXPECT_EQ(byPort[b], (std::vector<std::string>{"ok", byPort[b].at(1), b, "exec " + quoted, "2",
                                                 "ok", "L7"}));
  EXPECT_EQ(byPort[c], (std::vector<std::string>{"fail", c, quoted, "1", "system_mode"}));
  // A shell that ran the first board's text would have executed "touch x". The relative name is
  // looked up in the test's working directory.
  EXPECT_FALSE(std::filesystem::exists("x"));
  // The hook's exit code in the result of each board's last attempt only.
  std::size_t withHook = 0;
  for (const auto& r : h.Events(station.Out(), "result")) {
    if (!r.count("hook")) continue;
    ++withHook;
    EXPECT_EQ(r.at("hook"), r.at("result") == "ok" ? "on-ok" : "on-fail");
    EXPECT_EQ(r.at("hook_exit"), "0");
    EXPECT_TRUE(r.at("port") != b || r.at("attempt") == "2");
  }
  // Four results come out, as the flaky board has two attempts, but three carry a hook: its
  // refused first attempt ran none.
  EXPECT_EQ(withHook, 3u);
  EXPECT_EQ(h.Events(station.Out(), "totals").back().at("hooks_failed"), "0");
}

// A hook that outlives its hook-timeout is ended within the bound; the
// board keeps its result, and the hook counts as failed.
TEST(CliStation, AHookPastItsTimeoutIsEndedAndTheBoardKeepsItsResult) {
  testing::ScratchDir dir;
  LocksIn(dir);
  HookedStation h(dir);
  dir.Write("serial", "100\n");
  const std::string log = (dir / "boards.log").string();
  const std::string recipe =
      h.Recipe("log = boards.log\nhook-timeout = 0.5\non-ok = " + h.script + " sleep\n");
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  const std::string port = (dir / "a").string();
  std::filesystem::create_symlink(sim.PortPath(), port);
  StationProcess station({"--json", "--recipe", recipe, "-p", port}, (dir / "stderr").string());
  ASSERT_TRUE(station.WaitFor("\"event\":\"arrived\"")) << station.Out();
  // The clock starts at the arrival and not at the launch, so the station's own start-up time does
  // not count against the bound.
  const auto arrived = Clock::now();
  ASSERT_TRUE(station.WaitFor("\"event\":\"totals\"")) << station.Out();
  // The hook's half second, its grace and a 1 KiB board, far from its 30 s.
  EXPECT_LT(Clock::now() - arrived, std::chrono::seconds(3));
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 0) << station.Out();
  const auto result = h.Events(station.Out(), "result").at(0);
  EXPECT_EQ(result.at("result"), "ok");
  EXPECT_EQ(result.at("exit_code"), "0");
  // 128 + 15 = 143, the usual code for a process ended by SIGTERM. The script replaced itself by
  // sleep, so the signal ends the sleep directly and no child is left behind.
  EXPECT_EQ(result.at("hook_exit"), std::to_string(128 + SIGTERM));
  EXPECT_EQ(result.at("hook_failed"), "true");
  // The hook is counted apart from the boards: the station still exits with 0 and reports the
  // board as ok, and the log record below keeps both facts.
  EXPECT_EQ(h.Events(station.Out(), "totals").back().at("hooks_failed"), "1");
  const auto record = testing::ParseFlatJsonObject(testing::ReadAll(log));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("hook_exit"), std::to_string(128 + SIGTERM));
  EXPECT_EQ(record->at("result"), "ok");
  const std::string err = testing::ReadAll(dir / "stderr");
  EXPECT_NE(err.find("on-ok hook: ended after 500 ms"), std::string::npos) << err;
  EXPECT_NE(err.find("1 ok, 0 failed, 1 hooks failed"), std::string::npos) << err;
}

}  // namespace
}  // namespace brevant
