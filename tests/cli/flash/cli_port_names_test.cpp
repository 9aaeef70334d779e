// brevant-cli flash on ports named otherwise than by their device path: a
// stable symlink name such as /dev/serial/by-id/..., and network ports
// through a real ser2net serial server on 127.0.0.1 in front of
// brevant-sim's pseudo-terminal (raw TCP and Telnet with the
// COM-PORT-OPTION, an image full of 0xFF bytes, the Telnet command byte, and
// a server killed in the middle of an update, ser2net's or socat's).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "cli/cli_runner.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"
#include "support/ser2net_server.h"
#include "support/socat_server.h"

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

// A serial server killed in the middle of a transfer (ser2net on raw TCP and
// Telnet, socat on raw TCP) ends the board within a second with words that
// say so, whatever the verbosity; the failure is one a retry can help.
TEST(CliPortNames, AServerKilledMidTransferEndsTheBoardAtOnceSayingSo) {
  REQUIRE_SER2NET();
  if (test::SocatServer::Program().empty()) {
    GTEST_SKIP() << "socat is not installed (scripts/setup installs it): NOT tested";
  }
  enum class Server { kSer2netRaw, kSer2netTelnet, kSocat };
  const struct Case {
    Server server;
    const char* verbosity;  // nullptr: none
  } cases[] = {
      {Server::kSer2netTelnet, nullptr}, {Server::kSer2netRaw, "-q"}, {Server::kSocat, "-v"},
      {Server::kSer2netTelnet, "-vv"},   {Server::kSocat, nullptr},
  };
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", ImageFullOf0xFF(65536));
  for (const Case& c : cases) {
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "115200"}));
    Ser2netServer ser2net(dir.Path());
    test::SocatServer socat;
    std::string port;
    if (c.server == Server::kSocat) {
      ASSERT_TRUE(socat.Start(sim.PortPath()));
      port = socat.PortName();
    } else {
      ASSERT_TRUE(ser2net.Start(sim.PortPath(), c.server == Server::kSer2netTelnet
                                                    ? Ser2netServer::Protocol::Rfc2217
                                                    : Ser2netServer::Protocol::RawTcp))
          << ser2net.Log();
      port = ser2net.PortName();
    }
    SCOPED_TRACE(port + " " + (c.verbosity ? c.verbosity : "(default)"));
    const auto kill = [&] {
      ser2net.Kill();
      socat.Kill();
    };
    std::vector<std::string> args{"flash", "--json", "--port", port, fw.string()};
    if (c.verbosity) args.insert(args.begin() + 1, c.verbosity);
    std::chrono::steady_clock::time_point killed;
    std::chrono::steady_clock::time_point told;  // the words came
    bool wasKilled = false;
    std::mutex killedMutex;
    std::thread quietKiller;  // -q shows no progress to wait for: the transfer takes 6 s
    if (c.verbosity && std::string(c.verbosity) == "-q") {
      quietKiller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        std::lock_guard lock(killedMutex);
        kill();
        killed = std::chrono::steady_clock::now();
        wasKilled = true;
      });
    }
    test::Watch watch;
    // Timed from the kill to the board's words on standard error, not to the
    // process's end (which a sanitizer's runtime may hold up at exit).
    watch.onOutput = [&](const std::string&, const std::string& err, pid_t) {
      std::lock_guard lock(killedMutex);
      if (!wasKilled) {
        if (quietKiller.joinable() || err.find("written 1") == std::string::npos) return false;
        kill();  // the serial server dies mid-transfer
        killed = std::chrono::steady_clock::now();
        wasKilled = true;
      }
      if (err.find("the connection to ") == std::string::npos) return false;
      told = std::chrono::steady_clock::now();
      return true;
    };
    const auto run = test::RunCli(args, watch);
    if (quietKiller.joinable()) quietKiller.join();
    EXPECT_EQ(run.exitCode, 8) << run.err;
    ASSERT_TRUE(wasKilled);
    ASSERT_NE(told, std::chrono::steady_clock::time_point{}) << run.err;
    EXPECT_LT(told - killed, std::chrono::milliseconds(1000));
    const std::string said =
        "the connection to " + port.substr(port.find("://") + 3) + " closed after ";
    const auto at = run.err.find(said);
    ASSERT_NE(at, std::string::npos) << run.err;
    const unsigned long bytes = std::stoul(run.err.substr(at + said.size()));
    EXPECT_GT(bytes, 0u) << run.err;
    EXPECT_LT(bytes, 65536u) << run.err;
    EXPECT_NE(run.err.find(" of 65536 bytes", at), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\"retryable\":true"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace brevant
