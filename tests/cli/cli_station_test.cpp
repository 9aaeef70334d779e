// brevant-cli station against simulated boards: a board "appears" when a
// symbolic link to a fresh simulator's pseudo-terminal is made at the port's
// path, and "goes" when the link is removed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using Clock = std::chrono::steady_clock;

// Matches may overlap, as the search resumes one character after the last hit: "aa" is found twice
// in "aaa". An empty part is found text.size() + 1 times.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// brevant-cli station as a process: its standard input is ours to type on,
// its output is read as it comes.
class StationProcess {
 public:
  // The pipes are checked with EXPECT because gtest's ASSERT macros return from the function,
  // which a constructor cannot use.
  explicit StationProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Standard error goes into the same pipe, so out_ holds both streams and the tests needn't
    // know which one a message came on.
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // The child drops our ends of the pipes. If it kept in[1], it would itself hold its standard
    // input open and never see its end.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> stationArgs{"station"};
    stationArgs.insert(stationArgs.end(), args.begin(), args.end());
    pid_ = test::Spawn(BREVANT_CLI_EXE, stationArgs, fa);
    close(in[0]);
    // Our copy of the write end has to go: while it is open, read() on out[0] can't report the end
    // of output, and Wait would run to its deadline.
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~StationProcess() {
    // pid_ is still set when a failed ASSERT left the test before Wait. The station is then killed
    // and reaped here, so that it doesn't outlive its test.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    close(stdout_);
  }

  // Reads output until it holds `part` `times` times; false after 20 s.
  bool WaitFor(const std::string& part, std::size_t times = 1) {
    // The count runs over everything read since the start, not since the last call. To await a
    // message's next occurrence, callers pass a growing number, such as i + 1 for board i. Text
    // already in out_ satisfies the call without a read, and a message split between two reads is
    // still found.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Count(out_, part) < times) {
      // ReadSome also fails at the end of output, so a station that exits early fails the wait at
      // once instead of using up the 20 s.
      if (Clock::now() > deadline || !ReadSome(deadline)) return false;
    }
    return true;
  }
  void Type(const std::string& keys) {
    // A failed ASSERT leaves this method, not the test that called it; the test goes on to its
    // next wait.
    ASSERT_EQ(write(stdin_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Call this before Wait: once the process is reaped pid_ is -1, which kill() takes to mean every
  // process the caller may signal.
  void Signal(int sig) { kill(pid_, sig); }
  // Reads to the end and returns the exit code (-1: not within 20 s).
  int Wait() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Output is drained before the process is reaped: a station blocked on a full pipe could not
    // exit, and the tests search Out() for the closing summary afterwards.
    while (ReadSome(deadline)) {
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    // The destructor must not signal a reaped process, whose id the system may have given to
    // another.
    pid_ = -1;
    // Death by a signal gives -1, so a test that expects 130 proves that the station handled
    // SIGINT and exited by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Out() const { return out_; }

 private:
  // Makes at most one poll and one read. False stands for the deadline, an error or the end of
  // output alike; callers stop reading in each case.
  bool ReadSome(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative timeout would make poll() wait without limit, so a deadline already past has to
    // be caught here.
    if (left <= 0) return false;
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(stdout_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string out_;
};

// The bytes run 3, 10, 17 and so on, repeating every 256, with sixteen 0xFF bytes at 0x100. The
// six-digit stamp of the tests below goes there, at 0x100 to 0x105.
std::string Image() {
  std::string s(1024, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t i = 0x100; i < 0x110; ++i) s[i] = '\xFF';
  return s;
}

TEST(CliStation, BoardAfterBoardOnOnePortThenTwoPortsWithOneFailing) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image());
  const auto serial = dir.Write("serial", "41\n");
  const std::string log = (dir / "boards.log").string();
  const std::string port = (dir / "fixture1").string();
  const std::vector<std::string> common = {
      "--stamp", "0x100:ascii:6", "--serial-file", serial.string(), "--log", log, fw.string()};
  {
    // This scope ends the first station before the second one starts. Both use the same serial
    // file and log, so the numbers carry on: 41 to 43 here, 44 and 45 below.
    std::vector<std::string> args = {"-p", port};
    args.insert(args.end(), common.begin(), common.end());
    StationProcess station(args);
    ASSERT_TRUE(station.WaitFor("waiting for a board")) << station.Out();
    for (int i = 0; i < 3; ++i) {
      const std::string dump = (dir / ("dump" + std::to_string(i))).string();
      simtest::SimProcess sim;
      ASSERT_TRUE(sim.Start({"--baud", "0", "--dump", dump}));
      std::filesystem::create_symlink(sim.PortPath(), port);
      const std::string ok = "ok #" + std::to_string(i + 1) + " serial " + std::to_string(41 + i);
      ASSERT_TRUE(station.WaitFor(ok)) << station.Out();
      std::filesystem::remove(port);
      // The station has to notice the empty port before the next link is made, or it could take
      // the new board for the old one.
      ASSERT_TRUE(station.WaitFor("board gone", i + 1)) << station.Out();
      sim.Stop();
      // The stamp is padded to six digits: board 0 has "0000" + "41", that is "000041". The four
      // zeros fit two-digit numbers only.
      EXPECT_EQ(testing::ReadAll(dump).substr(0x100, 6), "0000" + std::to_string(41 + i));
    }
    // Four times: once at the start and once after each of the three boards.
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
  ASSERT_TRUE(good.Start({"--baud", "0", "--write-ms", "20"}));
  ASSERT_TRUE(bad.Start({"--baud", "0", "--write-ms", "20", "--fail-write-at", "2"}));
  std::filesystem::create_symlink(good.PortPath(), port);
  std::filesystem::create_symlink(bad.PortPath(), port2);
  // Both results: "ok … — remove the board", "FAILED … — set the board aside".
  ASSERT_TRUE(station.WaitFor("\u2014 ", 2)) << station.Out();
  station.Signal(SIGINT);
  // One failed board is enough to make the whole run's exit code nonzero, although the other board
  // ended ok.
  EXPECT_EQ(station.Wait(), 7) << station.Out();
  const std::string out = station.Out();
  EXPECT_NE(out.find("1 ok, 1 failed"), std::string::npos) << out;
  EXPECT_NE(out.find(port2 + ": FAILED #"), std::string::npos) << out;
  // The board's number is left out of both searches, because either port may be served first.
  EXPECT_NE(out.find(port + ": ok #"), std::string::npos) << out;
  // Every board one log line, each with its own number: 41..45.
  const std::string lines = testing::ReadAll(log);
  EXPECT_EQ(Count(lines, "\n"), 5u) << lines;
  for (int n = 41; n <= 45; ++n) {
    // The character after the number is part of the search, so that 41 can't match the start of
    // 410. Both forms are counted because the field may come last in its object or before another.
    EXPECT_EQ(Count(lines, "\"serial\":" + std::to_string(n) + "}") +
                  Count(lines, "\"serial\":" + std::to_string(n) + ","),
              1u)
        << n << "\n"
        << lines;
  }
  EXPECT_EQ(Count(lines, "\"result\":\"write\""), 1u) << lines;
  // The failed board used up a number too: five boards from 41 leave 46 as the next.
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
    std::string expected = image;
    // One digit after five zeros: "000007" for the first board, "000008" for the second.
    expected.replace(0x100, 6, "00000" + number);
    EXPECT_EQ(testing::ReadAll(dump), expected) << "board " << i + 1;
  }
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 0) << station.Out();
  EXPECT_EQ(Count(station.Out(), "changed on disk"), 1u) << station.Out();
}

TEST(CliStation, ABoardPulledMidUpdateEndsWithItsCauseAndTheNextOneIsFlashed) {
  testing::ScratchDir dir;
  std::string image(8192, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  const auto fw = dir.Write("fw.bin", image);
  const std::string port = (dir / "fixture").string();
  const std::string log = (dir / "boards.log").string();
  StationProcess station({"-p", port, "--log", log, fw.string()});
  ASSERT_TRUE(station.WaitFor("waiting for a board")) << station.Out();
  {
    // Held by pointer so that the simulator can be destroyed in the middle of the update, while
    // the station runs on.
    auto pulled = std::make_unique<simtest::SimProcess>();
    ASSERT_TRUE(pulled->Start({"--baud", "0", "--write-ms", "40"}));
    std::filesystem::create_symlink(pulled->PortPath(), port);
    // Waiting for the erase puts the pull among the writes: at 40 ms a block, the 32 blocks of
    // this image take about 1.3 s.
    ASSERT_TRUE(station.WaitFor("Erased")) << station.Out();
    // The adapter goes: its device file and the line with it.
    std::filesystem::remove(port);
    pulled.reset();
  }
  ASSERT_TRUE(station.WaitFor("FAILED #1")) << station.Out();
  ASSERT_TRUE(station.WaitFor("set the board aside")) << station.Out();
  ASSERT_TRUE(station.WaitFor("waiting for a board", 2)) << station.Out();
  simtest::SimProcess next;
  ASSERT_TRUE(next.Start({"--baud", "0"}));
  std::filesystem::create_symlink(next.PortPath(), port);
  // Failed boards are counted in the numbering, so the second board is #2 though it is the first
  // to end ok.
  ASSERT_TRUE(station.WaitFor("ok #2")) << station.Out();
  station.Signal(SIGINT);
  EXPECT_NE(station.Wait(), 0) << station.Out();
  EXPECT_NE(station.Out().find("1 ok, 1 failed"), std::string::npos) << station.Out();
  EXPECT_EQ(Count(testing::ReadAll(log), "\n"), 2u);
  // Checked after Wait, when all output has been read; the earlier wait for "FAILED #1" may return
  // before the rest of that line has arrived.
  EXPECT_NE(station.Out().find("FAILED #1: timeout, exit 8"), std::string::npos) << station.Out();
}

TEST(CliStation, OnAPortThatStaysEnterStartsTheNextBoard) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image());
  const std::string port = (dir / "fixed").string();
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  std::filesystem::create_symlink(sim.PortPath(), port);
  StationProcess station({"-p", port, fw.string()});
  ASSERT_TRUE(station.WaitFor("ok #1")) << station.Out();
  // The link is still there after the first board, yet no second connection may begin before Enter
  // is typed.
  EXPECT_EQ(Count(station.Out(), "connecting"), 1u);
  station.Type("\n");
  ASSERT_TRUE(station.WaitFor("ok #2")) << station.Out();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 0) << station.Out();
  sim.Stop();
  // The simulator's own count confirms that the second "ok" came from a second erase, not just
  // from a repeated message.
  EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), "2");
}

TEST(CliStation, CtrlCOnceLetsTheBoardFinishTwiceInterruptsIt) {
  testing::ScratchDir dir;
  std::string image(8192, '\x00');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  const auto fw = dir.Write("fw.bin", image);
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice" : "once");
    // The link is not removed after a pass, so each pass needs its own name: create_symlink throws
    // if the path exists.
    const std::string port = (dir / (twice ? "p2" : "p1")).string();
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--write-ms", "40"}));  // 32 blocks: 1.3 s
    std::filesystem::create_symlink(sim.PortPath(), port);
    StationProcess station({"-p", port, fw.string()});
    ASSERT_TRUE(station.WaitFor("Erased")) << station.Out();
    station.Signal(SIGINT);
    // The second SIGINT must wait until the first was acted on. Pending signals of one kind are
    // merged, so two sent back to back could arrive as one.
    ASSERT_TRUE(station.WaitFor("stopping")) << station.Out();
    if (twice) station.Signal(SIGINT);
    const int code = station.Wait();
    sim.Stop();
    const auto report = sim.ReadReport();
    if (twice) {
      EXPECT_EQ(code, 130) << station.Out();
      EXPECT_NE(station.Out().find("0 ok, 1 failed"), std::string::npos) << station.Out();
      // Fewer blocks than the full 32 show that the second signal cut the writing short, rather
      // than just changing the exit code.
      EXPECT_NE(report.at("blocks_written"), "32");
    } else {
      EXPECT_EQ(code, 0) << station.Out();
      EXPECT_NE(station.Out().find("1 ok, 0 failed"), std::string::npos) << station.Out();
      EXPECT_EQ(report.at("blocks_written"), "32");
      EXPECT_EQ(Count(station.Out(), "connecting"), 1u) << station.Out();  // no new board
    }
  }
}

}  // namespace
}  // namespace brevant
