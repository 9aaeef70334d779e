// brevant-cli with --records against brevant-sim: a URL with a password is
// refused and never repeated; a store that cannot be reached, or has no
// schema, ends the run before DFU on; numbers come from the pool into the
// board's flash, and a hostile execute text reaches the report as the
// device sent it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli_runner.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using test::CliRun;
using test::RunCli;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Image() {
  std::string s(1024, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t i = 0x100; i < 0x108; ++i) s[i] = '\xFF';
  return s;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char h[4];
  for (const char c : bytes) {
    std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c));
    out += h;
  }
  return out;
}

class CliRecords : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_STATE_HOME", dir_.Path().c_str(), 1); }
  testing::ScratchDir dir_;
};

TEST_F(CliRecords, AStoreThatIsNotThereEndsTheRunBeforeDfuOn) {
  const auto fw = dir_.Write("fw.bin", Image());
  const auto empty = dir_.Write("empty.db", "");
  struct Case {
    std::string url;
    int exitCode;
    const char* said;
  };
  const Case cases[] = {
      {"postgresql://st1:hunter2@127.0.0.1:1/line", 2, "~/.pgpass"},
      {"postgresql://st1@127.0.0.1:1/line?connect_timeout=2", 10, "cannot reach the records store"},
      {"sqlite:" + (dir_.Path() / "missing" / "line.db").string(), 10, "records init"},
      {"sqlite:" + empty.string(), 10, "run `brevant-cli records init URL`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    const CliRun run = RunCli({"flash", "--json", "-p", sim.PortPath(), "--stamp", "0x100:u32le",
                               "--records", c.url, fw.string()});
    sim.Stop();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Has(run.err, c.said)) << run.err;
    EXPECT_FALSE(Has(run.err + run.out, "hunter2"));
    EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_on"), "0");
  }
}

TEST_F(CliRecords, PoolNumbersReachTheFlashAndTheReportKeepsTheDeviceText) {
  const auto fw = dir_.Write("fw.bin", Image());
  const std::string url = "sqlite:" + (dir_.Path() / "line.db").string();
  const CliRun init = RunCli({"records", "init", url, "--first-serial", "5000"});
  ASSERT_EQ(init.exitCode, 0) << init.err;
  EXPECT_TRUE(Has(init.out, "numbers 5000 on")) << init.out;
  const std::string hostile = "A'B\";--\xFF\x1b";
  std::string seen;  // the execute text as the run reported it
  for (int board = 0; board < 2; ++board) {
    simtest::SimProcess sim;
    const std::string dump = (dir_.Path() / ("flash" + std::to_string(board))).string();
    ASSERT_TRUE(sim.Start({"--baud", "0", "--exec-text", hostile, "--dump", dump}));
    const CliRun run = RunCli({"flash", "--json", "-p", sim.PortPath(), "--stamp", "0x100:u32le",
                               "--records", url, fw.string()});
    sim.Stop();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::uint32_t serial = 5000 + static_cast<std::uint32_t>(board);
    EXPECT_TRUE(Has(run.out, "\"serial\":" + std::to_string(serial))) << run.out;
    const std::size_t at = run.out.find("\"execute_text\":");
    ASSERT_NE(at, std::string::npos);
    seen = run.out.substr(at, run.out.find(",\"recovered", at) - at);
    const std::string flash = testing::ReadAll(dump);
    ASSERT_GE(flash.size(), 0x104u);
    EXPECT_EQ(flash.substr(0x100, 4), std::string(reinterpret_cast<const char*>(&serial), 4));
  }
  const CliRun history = RunCli({"report", "--records", url, "--serial", "5001", "--json"});
  ASSERT_EQ(history.exitCode, 0) << history.err;
  // The quotes, the semicolon and the control byte are stored as the device
  // sent them: the report says what the run said.
  EXPECT_TRUE(Has(history.out, seen + ",\"execute_text_hex\":\"" + Hex("A'B\";--"))) << history.out;
  EXPECT_TRUE(Has(history.out, "1b\"")) << history.out;
  EXPECT_TRUE(Has(history.out, "\"result\":\"ok\"")) << history.out;
  const CliRun table = RunCli({"report", "--records", url, "--by", "station"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_TRUE(Has(table.out, "100.0 %")) << table.out;
  EXPECT_FALSE(Has(table.out, "\x1b")) << table.out;
}

}  // namespace
}  // namespace brevant
