#pragma once
// A program started with its arguments as they are, never through a shell,
// and waited for within a bound: what a recipe's hooks run (update/board_hook.h).
//
// The arguments reach the program one for one: on POSIX as its argv
// (posix_spawnp, the program looked up in PATH); on Windows in a command line
// quoted by the rules the C runtime splits it by (CreateProcessW), so that
// no text inside an argument becomes another argument.
//
// The program's standard input is the null device; its standard output goes
// where this program's standard error goes, so that it never mixes with a
// JSON stream on standard output. On POSIX it runs in a process group of its
// own, which is what is ended at the bound: SIGTERM, then SIGKILL once the
// grace has passed. On Windows it is ended with TerminateProcess at once.
//
// Threads: RunChild blocks its caller; ChildCancel::Cancel from any thread.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace brevant::platform {

enum class ChildEnd {
  kExited,      // it ended by itself: `code` is its exit status
  kSignalled,   // a signal ended it (not ours): `code` is 128 + the signal
  kTimedOut,    // ended at the bound: `code` is how it then ended
  kCancelled,   // ended by ChildCancel: `code` as for kTimedOut
  kNotStarted,  // the program could not be started: `code` 127, `problem` why
};

struct ChildResult {
  ChildEnd end = ChildEnd::kNotStarted;
  int code = 127;
  std::string problem;  // kNotStarted: for people
};

// Ends the RunChild under way (and every later one) from another thread.
class ChildCancel {
 public:
  ChildCancel();
  ~ChildCancel();
  ChildCancel(const ChildCancel&) = delete;
  ChildCancel& operator=(const ChildCancel&) = delete;
  void Cancel();

  struct Impl;
  Impl& Handle() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs argv[0] with `argv` and waits for it at most `timeout`; then ends it
// (after `grace` on POSIX) and waits for its end. An empty argv is not started.
ChildResult RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds grace, ChildCancel& cancel);

// Windows: `argv` as one command line that the C runtime splits back into
// the same arguments. Pure; on every OS, so that it is tested everywhere.
std::wstring WindowsCommandLine(const std::vector<std::wstring>& argv);

}  // namespace brevant::platform
