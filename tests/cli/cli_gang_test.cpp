// brevant-cli flash on several simulated boards at once: each board's
// outcome is its own, whatever the others do; --wait for a board being
// plugged in; --log with one line per board.

#include <gtest/gtest.h>

#include <fstream>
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
      "\"boards\":[{\"result\":\"ok\",\"exit_code\":0,\"port\":\"" + a.PortPath() + "\"";
  EXPECT_TRUE(Has(run.out, "{\"result\":\"write\",\"exit_code\":7," + boards)) << run.out;
  EXPECT_TRUE(Has(run.out, "{\"result\":\"write\",\"exit_code\":7,\"port\":\"" + b.PortPath()))
      << run.out;
  EXPECT_TRUE(Has(run.out, "{\"result\":\"ok\",\"exit_code\":0,\"port\":\"" + c.PortPath()))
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
        Has(line, "\"execute_text\":\"SIM-1.0\",\"file\":\"" + fw.string() + "\",\"size\":3000,"))
        << line;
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
  // Each board is logged as it ends: the silent one ended last, once its
  // connect time-out ran out; the good board had finished before.
  const auto lines = Lines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Has(lines[2], "\"port\":\"" + silent.PortPath() + "\"")) << lines[2];
  EXPECT_TRUE(Has(lines[0] + lines[1], "\"port\":\"" + good.PortPath() +
                                           "\",\"stable_name\":\"\","
                                           "\"execute_text\":\"SIM-1.0\",\"file\":\"" +
                                           fw.string() + "\",\"size\":20000,\"checksum\":"));
  EXPECT_TRUE(Has(lines[0] + lines[1], "\"result\":\"ok\",\"exit_code\":0"));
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
  EXPECT_TRUE(Has(late.out, "\"result\":\"port\",\"exit_code\":4,\"boards\":")) << late.out;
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
