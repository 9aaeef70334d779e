// brevant-cli flash on ports named otherwise than by their device path: a
// stable symlink name such as /dev/serial/by-id/..., and network ports
// through a real ser2net serial server on 127.0.0.1 in front of
// brevant-sim's pseudo-terminal (raw TCP and Telnet with the
// COM-PORT-OPTION, an image full of 0xFF bytes, the Telnet command byte, and
// a server that goes away in the middle of an update).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/cli_runner.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"
#include "support/ser2net_server.h"

namespace brevant {
namespace {

using test::RunCli;
using test::Ser2netServer;

// Erased-flash padding and data with 0xFF every third byte.
std::string ImageFullOf0xFF(std::size_t n) {
  std::string s(n, '\xFF');
  for (std::size_t i = n / 2; i < n; ++i) {
    s[i] = i % 3 == 0 ? '\xFF' : static_cast<char>((i * 131 + 7) ^ (i >> 8));
  }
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

#define REQUIRE_SER2NET()                                                            \
  if (Ser2netServer::Program().empty()) {                                            \
    GTEST_SKIP() << "ser2net is not installed (scripts/setup installs it): network " \
                    "ports NOT tested";                                              \
  }

TEST(CliPortNames, AStableSymlinkNameWorksAsPort) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", ImageFullOf0xFF(1000));
  simtest::SimProcess sim;
  const std::string stable = (dir / "usb-Brevant_Sim_0001-if00-port0").string();
  ASSERT_TRUE(sim.Start({"--baud", "0", "--link", stable}));
  const auto run = RunCli({"flash", "--port", stable, fw.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  sim.Stop();
  EXPECT_EQ(sim.ReadReport().at("blocks_written"), "4");
}

TEST(CliPortNames, WholeUpdateThroughSer2netOverRawTcpAndRfc2217) {
  REQUIRE_SER2NET();
  const std::size_t size = 16 * 1024 + 100;
  for (const auto protocol : {Ser2netServer::Protocol::RawTcp, Ser2netServer::Protocol::Rfc2217}) {
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", ImageFullOf0xFF(size));
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    Ser2netServer server(dir.Path());
    ASSERT_TRUE(server.Start(sim.PortPath(), protocol)) << server.Log();

    const auto run = RunCli({"flash", "--json", "--port", server.PortName(), fw.string()});
    EXPECT_EQ(run.exitCode, 0) << server.PortName() << "\n" << run.err << server.Log();
    EXPECT_NE(run.out.find("\"result\":\"ok\""), std::string::npos) << run.out;

    server.Stop();
    sim.Stop();
    const auto report = sim.ReadReport();
    ASSERT_TRUE(report.count("flash_sha256")) << server.PortName();
    EXPECT_EQ(report.at("blocks_written"), std::to_string((size + 255) / 256));
    const auto padded =
        dir.Write("padded.bin", ImageFullOf0xFF(size) + std::string(256 - size % 256, '\0'));
    EXPECT_EQ(report.at("flash_sha256"), Sha256Of(padded)) << server.PortName();
  }
}

TEST(CliPortNames, AServerThatGoesAwayEndsLikeAPulledDevice) {
  REQUIRE_SER2NET();
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", ImageFullOf0xFF(65536));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "115200"}));
  Ser2netServer server(dir.Path());
  ASSERT_TRUE(server.Start(sim.PortPath(), Ser2netServer::Protocol::Rfc2217)) << server.Log();

  std::chrono::steady_clock::time_point stopped;
  const auto run = RunCli({"flash", "--port", server.PortName(), fw.string()},
                          [&](const std::string& out, pid_t) {
                            if (out.find("written") == std::string::npos) return false;
                            server.Stop();  // the serial server goes away mid-transfer
                            stopped = std::chrono::steady_clock::now();
                            return true;
                          });
  const auto took = std::chrono::steady_clock::now() - stopped;
  EXPECT_EQ(run.exitCode, 8) << run.err;
  EXPECT_NE(run.err.find("stopped answering"), std::string::npos) << run.err;
  // The guard timer ends it about a second after the last block; re-open
  // attempts are refused at once and do not hold it up.
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace brevant
