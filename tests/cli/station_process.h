#pragma once
// brevant-cli station as a process for a test: its standard input is the
// test's to type on, its standard output is read as it comes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace brevant::test {

inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// brevant-cli station as a process: its standard input is ours to type on,
// its output is read as it comes.
class StationProcess {
 public:
  // `errPath`: standard error to that file instead of beside standard output.
  // `launcher`: the program (and its words) that starts brevant-cli, such as
  // env or setpriv; none: brevant-cli itself. `command`: brevant-cli's
  // command, such as dashboard.
  explicit StationProcess(const std::vector<std::string>& args, const std::string& errPath = {},
                          const std::vector<std::string>& launcher = {},
                          const std::string& command = "station",
                          const std::string& program = BREVANT_CLI_EXE) {
    int in[2], out[2];
    // Not inherited by the other processes a test starts meanwhile: the
    // output ends when this station does.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (errPath.empty()) {
      posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> stationArgs;
    if (!launcher.empty()) {
      stationArgs.assign(launcher.begin() + 1, launcher.end());
      stationArgs.push_back(program);
    }
    stationArgs.push_back(command);
    stationArgs.insert(stationArgs.end(), args.begin(), args.end());
    pid_ = Spawn(launcher.empty() ? program : launcher.front(), stationArgs, fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~StationProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    close(stdout_);
  }

  // Reads output until it holds `part` `times` times; false after `limit`.
  bool WaitFor(const std::string& part, std::size_t times = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Count(out_, part) < times) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(deadline)) return false;
    }
    return true;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(stdin_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Reads to the end and returns the exit code (-1: not within 20 s).
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadSome(deadline)) {
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Out() const { return out_; }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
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

}  // namespace brevant::test
