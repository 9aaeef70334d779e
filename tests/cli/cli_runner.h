#pragma once
// Runs brevant-cli (or another program) as a process and collects its exit
// code and output, letting a test act on the output while it runs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace brevant::test {

// The ports' locks of the brevant-cli runs a test process starts live in a
// folder of that process's own (removed at its exit), unless the test names
// one (BREVANT_LOCK_DIR): tests that run side by side (ctest -j) and name
// the same port (/dev/null, a port that is not there) then never hold each
// other's locks.
inline const std::string kTestLockFolder = [] {
  if (const char* given = std::getenv("BREVANT_LOCK_DIR"); given != nullptr && *given != '\0') {
    return std::string();
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/brevant-test-locks-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();
  // As the system's lock folder: runs as another user (nobody) take locks too.
  ::chmod(pattern.c_str(), 01777);
  ::setenv("BREVANT_LOCK_DIR", pattern.c_str(), 1);
  // Kept for the exit handler, which runs after this variable is gone.
  static const std::string* const removed = new std::string(pattern);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(*removed, ec);
  });
  return pattern;
}();

struct CliRun {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// What a test does while brevant-cli runs, given what it printed so far.
struct Watch {
  // Called with standard output and standard error so far, until it returns
  // true (then no more).
  std::function<bool(const std::string& out, const std::string& err, pid_t pid)> onOutput;
  bool closeOutAfter = false;  // close our end of standard output once onOutput returned true
  int stdinFd = -1;            // the program's standard input; -1: inherited
};

// Starts `program` with `args` and the file actions `fa` (which it
// destroys); the child's process id, or -1.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                   posix_spawn_file_actions_t& fa) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Runs `program` with `args`.
inline CliRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const Watch& watch = {}) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (watch.stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, watch.stdinFd, 0);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  const pid_t pid = Spawn(program, args, fa);
  close(outPipe[1]);
  close(errPipe[1]);

  CliRun run;
  bool callbackDone = !watch.onOutput;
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
      if (!callbackDone) {
        callbackDone = watch.onOutput(run.out, run.err, pid);
        if (callbackDone && watch.closeOutAfter && fds[0].fd >= 0) {
          close(fds[0].fd);
          fds[0].fd = -1;
          --open;
        }
      }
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

// While it lives, the pseudo-terminal at `path` keeps its number after its
// simulator has gone, as a pulled USB adapter's name stays gone: brevant-cli's
// re-open by name then finds nothing, instead of another test's new terminal
// that the system gave the freed number meanwhile (and that the re-open would
// take from it).
class PortNumberHold {
 public:
  explicit PortNumberHold(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~PortNumberHold() {
    if (fd_ >= 0) close(fd_);
  }
  PortNumberHold(const PortNumberHold&) = delete;
  PortNumberHold& operator=(const PortNumberHold&) = delete;

 private:
  const int fd_;
};

// Runs brevant-cli with `args`.
inline CliRun RunCli(const std::vector<std::string>& args, const Watch& watch = {}) {
  return RunProgram(BREVANT_CLI_EXE, args, watch);
}

// Runs brevant-cli with `args`. When `onOut` is given it is called with the
// standard output read so far and the process id, until it returns true
// (then no more).
inline CliRun RunCli(const std::vector<std::string>& args,
                     const std::function<bool(const std::string&, pid_t)>& onOut) {
  Watch watch;
  if (onOut) {
    watch.onOutput = [&onOut](const std::string& out, const std::string&, pid_t pid) {
      return onOut(out, pid);
    };
  }
  return RunCli(args, watch);
}

}  // namespace brevant::test
