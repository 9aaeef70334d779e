// brevant-cli flash against brevant-sim on a pseudo-terminal: the exit code,
// the JSON outcome and the simulator's report for each road and each fault.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace brevant {
namespace {

struct CliRun {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs brevant-cli with `args`. When `onOut` is given it is called with the
// standard output read so far, until it returns true (then no more).
CliRun RunCli(const std::vector<std::string>& args,
              const std::function<bool(const std::string&)>& onOut = {}) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  std::vector<std::string> all{BREVANT_CLI_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);

  CliRun run;
  bool callbackDone = !onOut;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
      if (i == 0 && !callbackDone) callbackDone = onOut(run.out);
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  if (open > 0) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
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

TEST(CliFlash, EachFailureHasItsExitCode) {
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    std::size_t imageSize;
    int exitCode;
    const char* result;
  } cases[] = {
      {"dfu-first", {"--order", "dfu-first"}, 1000, 5, "connect"},
      {"silent", {"--silent"}, 1000, 5, "connect"},
      {"erase refused", {"--fail-erase"}, 1000, 6, "erase"},
      {"block refused", {"--fail-write-at", "2"}, 1000, 7, "write"},
      {"reply dropped", {"--drop-reply-at", "1"}, 1000, 8, "timeout"},
      {"reply corrupted", {"--corrupt-reply-at", "1"}, 1000, 8, "timeout"},
      {"too big", {}, 65537, 3, "image"},
      {"noise is survived", {"--noise"}, 1000, 0, "ok"},
      {"system mode refuses the update", {"--sysmode", "1"}, 1000, 5, "connect"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", Image(c.imageSize));
    simtest::SimProcess sim;
    auto args = c.simArgs;
    args.insert(args.end(), {"--baud", "0"});
    ASSERT_TRUE(sim.Start(args)) << c.name;
    const auto run = RunCli(
        {"flash", "--json", "--connect-timeout", "1000", "--port", sim.PortPath(), fw.string()});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.err;
    EXPECT_NE(run.out.find(std::string("\"result\":\"") + c.result + "\""), std::string::npos)
        << c.name << "\n"
        << run.out;
  }
}

TEST(CliFlash, DfuFirstSaysTheDeviceLeftDfuMode) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(300));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0", "--order", "dfu-first"}));
  const auto run = RunCli({"flash", "--port", sim.PortPath(), fw.string()});
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_NE(run.err.find("left DFU mode"), std::string::npos) << run.err;
  sim.Stop();
  EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_off"), "1");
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
  const auto info = RunCli({"info", "--json", fw.string()});
  EXPECT_NE(info.out.find("\"kind\":\"raw\",\"start_address\":0,\"size\":100"), std::string::npos)
      << info.out;
}

TEST(CliFlash, PulledDeviceEndsWithTimeOutNotAHang) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(65536));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "115200"}));
  std::chrono::steady_clock::time_point pulled;
  const auto run =
      RunCli({"flash", "--port", sim.PortPath(), fw.string()}, [&](const std::string& out) {
        if (out.find("F/W updating") == std::string::npos) return false;
        sim.Stop();  // the device goes away mid-transfer
        pulled = std::chrono::steady_clock::now();
        return true;
      });
  const auto took = std::chrono::steady_clock::now() - pulled;
  EXPECT_EQ(run.exitCode, 8) << run.err;
  EXPECT_NE(run.err.find("TMR_FW_BURN Time out!"), std::string::npos) << run.err;
  // The guard timer ends it about a second after the last block.
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace brevant
