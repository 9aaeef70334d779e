// brevant-cli flash on several simulated boards at once: each board's
// outcome is its own, whatever the others do; --wait for a board being
// plugged in; --log with one line per board.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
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

namespace brevant {
namespace {

using test::RunCli;

std::string Image(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) ^ (i >> 8));
  return s;
}

std::vector<std::string> Lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// brevant-cli with its standard output on a pseudo-terminal `columns` wide;
// `onDrawn` sees what was drawn so far and may resize the terminal through
// the descriptor it is given. Returns the exit code and what was drawn.
std::pair<int, std::string> RunCliOnTerminal(
    const std::vector<std::string>& args, unsigned short columns,
    const std::function<void(const std::string&, int master)>& onDrawn) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const std::string slavePath = ptsname(master);
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  EXPECT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, slave, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, master);
  const pid_t pid = test::Spawn(BREVANT_CLI_EXE, args, fa);
  close(slave);
  std::string drawn;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the last writer closed the terminal
    drawn.append(buf, static_cast<std::size_t>(n));
    onDrawn(drawn, master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, drawn};
}

// The widest line in `drawn` once its control sequences are removed, counting
// one column per UTF-8 character; a line ends at a line end or a carriage return.
std::size_t WidestLine(const std::string& drawn) {
  std::size_t widest = 0;
  std::size_t columns = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(drawn[i]);
    if (c == 0x1B && i + 1 < drawn.size() && drawn[i + 1] == '[') {
      i += 2;
      while (i < drawn.size() && !(drawn[i] >= 0x40 && drawn[i] <= 0x7E)) ++i;
      continue;
    }
    if (c == '\n' || c == '\r') {
      columns = 0;
      continue;
    }
    if ((c & 0xC0) != 0x80) widest = std::max(widest, ++columns);
  }
  return widest;
}

// Live lines on an 80-column terminal: long stable names and full execute
// texts are shortened, never wrapped; after a resize the lines follow it.
TEST(CliGang, LiveLinesFitTheTerminalAndFollowAResize) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(12000));  // 47 blocks
  simtest::SimProcess sims[3];
  std::vector<std::string> args = {"flash"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sims[i].Start(
        {"--baud", "0", "--write-ms", "30", "--exec-text", "BOARD-C 2.7 rev" + std::to_string(i)}));
    const auto link = dir.Path() / ("usb-Vendor_Long_Serial_Adapter_Name_A50285B" +
                                    std::to_string(i) + "-if00-port0");
    std::filesystem::create_symlink(sims[i].PortPath(), link);
    args.insert(args.end(), {"-p", link.string()});
  }
  args.push_back(fw.string());
  std::size_t resizedAt = std::string::npos;
  const auto [exitCode, drawn] =
      RunCliOnTerminal(args, 80, [&](const std::string& so_far, int master) {
        // Once the transfer shows, the terminal becomes 72 columns wide.
        if (resizedAt == std::string::npos && Has(so_far, "%")) {
          winsize size{};
          size.ws_row = 24;
          size.ws_col = 72;
          ioctl(master, TIOCSWINSZ, &size);
          resizedAt = so_far.size();
        }
      });
  EXPECT_EQ(exitCode, 0) << drawn;
  ASSERT_NE(resizedAt, std::string::npos) << drawn;
  EXPECT_TRUE(Has(drawn, "\x1b[4A")) << "redrawn in place: the totals and three boards";
  // The port shortened at its start, keeping its distinguishing end.
  EXPECT_TRUE(Has(drawn, "\xE2\x80\xA6")) << drawn;
  EXPECT_TRUE(Has(drawn, "B0-if00-port0  BOARD-C 2.7 rev0  ")) << drawn;
  EXPECT_FALSE(Has(drawn, "/usb-Vendor_Long")) << drawn;
  EXPECT_LE(WidestLine(drawn.substr(0, resizedAt)), 80u) << drawn;
  // The summary is drawn after every board ended, long after the resize.
  const std::string summary = drawn.substr(drawn.rfind("PORT"));
  EXPECT_LE(WidestLine(summary), 72u) << summary;
  EXPECT_TRUE(Has(summary, "3 of 3 boards updated")) << summary;
  for (auto& sim : sims) {
    sim.Stop();
    EXPECT_EQ(sim.ReadReport().at("blocks_written"), "47");
  }
}

TEST(CliGang, AFaultyBoardFailsAloneAndIsNamed) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(3000));  // 12 blocks
  simtest::SimProcess a, b, c;
  ASSERT_TRUE(a.Start({"--baud", "0"}));
  ASSERT_TRUE(b.Start({"--baud", "0", "--fail-write-at", "2"}));
  ASSERT_TRUE(c.Start({"--baud", "0"}));
  const auto log = dir / "updates.jsonl";
  const auto run = RunCli({"flash", "--json", "--log", log.string(), "-p", a.PortPath(), "-p",
                           b.PortPath(), "-p", c.PortPath(), fw.string()});
  EXPECT_EQ(run.exitCode, 7) << run.err;
  // One object, one entry per port in the given order.
  const std::string boards =
      "\"boards\":[{\"result\":\"ok\",\"exit_code\":0,\"retryable\":false,\"port\":\"" +
      a.PortPath() + "\"";
  EXPECT_TRUE(Has(run.out, "{\"result\":\"write\",\"exit_code\":7,\"retryable\":true," + boards))
      << run.out;
  EXPECT_TRUE(Has(run.out, "{\"result\":\"write\",\"exit_code\":7,\"retryable\":true,\"port\":\"" +
                               b.PortPath()))
      << run.out;
  EXPECT_TRUE(Has(
      run.out, "{\"result\":\"ok\",\"exit_code\":0,\"retryable\":false,\"port\":\"" + c.PortPath()))
      << run.out;
  EXPECT_TRUE(Has(run.err, b.PortPath() + ": the device refused block 2")) << run.err;

  a.Stop();
  b.Stop();
  c.Stop();
  EXPECT_EQ(a.ReadReport().at("blocks_written"), "12");
  EXPECT_EQ(c.ReadReport().at("blocks_written"), "12");
  EXPECT_EQ(a.ReadReport().at("dfu_exited"), "true");

  const auto lines = Lines(log);
  ASSERT_EQ(lines.size(), 3u);
  int ok = 0, failed = 0;
  for (const std::string& line : lines) {
    if (Has(line, "\"port\":\"" + b.PortPath() + "\"")) {
      failed += Has(line, "\"result\":\"write\",\"exit_code\":7") ? 1 : 0;
    } else {
      ok += Has(line, "\"result\":\"ok\",\"exit_code\":0") ? 1 : 0;
    }
    EXPECT_TRUE(
        Has(line, "\"execute_text\":\"SIM-1.0\",\"file\":\"" + fw.string() + "\",\"file_sha256\":"))
        << line;
    EXPECT_TRUE(Has(line, "\",\"size\":3000,\"checksum\":\"0x")) << line;
    // The board's object in the JSON has the same time and reason as its line.
    const std::string port = line.substr(line.find("\"port\":"), line.find(",\"stable_name\""));
    const auto at = run.out.find(port.substr(0, port.find(',')));
    ASSERT_NE(at, std::string::npos) << port;
    const std::string board = run.out.substr(at, run.out.find('}', at) - at);
    for (const char* key : {"\"seconds\":", "\"message\":"}) {
      const auto inLine = line.find(key);
      const auto inJson = board.find(key);
      ASSERT_EQ(inLine == std::string::npos, inJson == std::string::npos) << key << board;
      if (inLine == std::string::npos) continue;
      EXPECT_EQ(line.substr(inLine, line.find_first_of(",}", inLine) - inLine),
                board.substr(inJson, board.find_first_of(",}", inJson) - inJson))
          << line << "\n"
          << board;
    }
  }
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(failed, 1);
}

TEST(CliGang, SilentAndUnpluggedBoardsHoldNoOtherBack) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(20000));
  simtest::SimProcess good, silent, pulled;
  ASSERT_TRUE(good.Start({"--baud", "115200"}));
  ASSERT_TRUE(silent.Start({"--baud", "115200", "--silent"}));
  ASSERT_TRUE(pulled.Start({"--baud", "115200"}));
  const test::PortNumberHold hold(pulled.PortPath());
  bool pulledOut = false;
  const auto log = dir / "updates.jsonl";
  const auto run =
      RunCli({"flash", "--connect-timeout", "4000", "--log", log.string(), "-p", silent.PortPath(),
              "-p", pulled.PortPath(), "-p", good.PortPath(), fw.string()},
             [&](const std::string& out, pid_t) {
               if (!pulledOut && Has(out, pulled.PortPath() + ": written")) {
                 pulled.Stop();  // unplugged in the middle
                 pulledOut = true;
               }
               return false;
             });
  // The first failure in port order gives the exit code.
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_TRUE(pulledOut);
  EXPECT_TRUE(Has(run.out, good.PortPath() + ": DFU mode off")) << run.out;
  EXPECT_TRUE(Has(run.err, silent.PortPath() + ": the device did not answer")) << run.err;
  // Each board is logged once, as it ends (on a loaded machine the good
  // board may end after the silent one's connect time-out, so the lines are
  // found by their port).
  const auto lines = Lines(log);
  ASSERT_EQ(lines.size(), 3u);
  const auto lineOf = [&](const std::string& port) {
    std::string found;
    for (const auto& l : lines) {
      if (Has(l, "\"port\":\"" + port + "\"")) found += l;
    }
    return found;
  };
  EXPECT_TRUE(Has(lineOf(silent.PortPath()), "\"result\":\"connect\",\"exit_code\":5"))
      << lineOf(silent.PortPath());
  const std::string goodLine = lineOf(good.PortPath());
  EXPECT_TRUE(Has(goodLine, "\"port\":\"" + good.PortPath() +
                                "\",\"stable_name\":\"\","
                                "\"execute_text\":\"SIM-1.0\",\"file\":\"" +
                                fw.string() + "\",\"file_sha256\":\""))
      << goodLine;
  EXPECT_TRUE(Has(goodLine, "\",\"size\":20000,\"checksum\":\"0x")) << goodLine;
  EXPECT_TRUE(Has(goodLine, "\"result\":\"ok\",\"exit_code\":0")) << goodLine;
  EXPECT_TRUE(Has(run.out, "1 of 3 boards updated; failed:")) << run.out;
  EXPECT_TRUE(Has(run.out, "  " + silent.PortPath() + ": connect, exit 5")) << run.out;
  EXPECT_TRUE(Has(run.out, "  " + pulled.PortPath() + ": timeout, exit 8")) << run.out;
  good.Stop();
  EXPECT_EQ(good.ReadReport().at("blocks_written"), "79");
}

TEST(CliGang, WaitsForABoardBeingPluggedIn) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(1000));
  const std::string port = (dir / "usb-Board_0042-if00-port0").string();
  simtest::SimProcess sim;
  bool plugged = false;
  const auto run = RunCli({"flash", "--wait", "20", "-p", port, fw.string()},
                          [&](const std::string& out, pid_t) {
                            if (!Has(out, "waiting up to 20 s for port " + port)) return false;
                            plugged = sim.Start({"--baud", "0", "--link", port});
                            return true;
                          });
  EXPECT_TRUE(plugged);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  sim.Stop();
  EXPECT_EQ(sim.ReadReport().at("blocks_written"), "4");

  // A board that does not come in time.
  const auto late = RunCli({"flash", "--json", "--wait", "0.3", "-p", (dir / "never").string(),
                            "-p", (dir / "neither").string(), fw.string()});
  EXPECT_EQ(late.exitCode, 4) << late.err;
  EXPECT_TRUE(Has(late.out, "\"result\":\"port\",\"exit_code\":4,\"retryable\":false,\"boards\":"))
      << late.out;
  EXPECT_TRUE(Has(late.err, "did not appear within 0.3 s")) << late.err;
}

TEST(CliGang, CtrlCStopsEveryBoard) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(65536));
  simtest::SimProcess a, b;
  ASSERT_TRUE(a.Start({"--baud", "115200"}));
  ASSERT_TRUE(b.Start({"--baud", "115200"}));
  bool sent = false;
  const auto run = RunCli({"flash", "-p", a.PortPath(), "-p", b.PortPath(), fw.string()},
                          [&](const std::string& out, pid_t pid) {
                            if (!Has(out, ": written")) return false;
                            sent = ::kill(pid, SIGINT) == 0;
                            return true;
                          });
  EXPECT_TRUE(sent);
  EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "0 of 2 boards updated; failed:")) << run.out;
  EXPECT_TRUE(Has(run.out, "  " + a.PortPath() + ": interrupted, exit 130")) << run.out;
  EXPECT_TRUE(Has(run.out, "  " + b.PortPath() + ": interrupted, exit 130")) << run.out;
  EXPECT_TRUE(Has(run.err, "the device stays in DFU mode")) << run.err;
}

}  // namespace
}  // namespace brevant
