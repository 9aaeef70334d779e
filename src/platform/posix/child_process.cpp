// A program run with its argv and a bound, on POSIX (child_process.h): its
// end is waited for on a pidfd beside the cancel's eventfd, so nothing
// polls while it runs.

#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/wait_events.h"

extern char** environ;

namespace brevant::platform {

struct ChildCancel::Impl {
  int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

ChildCancel::ChildCancel() : impl_(std::make_unique<Impl>()) {}

ChildCancel::~ChildCancel() {
  if (impl_->eventFd >= 0) ::close(impl_->eventFd);
}

void ChildCancel::Cancel() {
  posix::Signal(impl_->eventFd);
}

namespace {

int StatusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

// Waits until the child's pidfd is readable (it ended) or `deadline`, or
// until `cancelFd` is (when not -1). True when the child ended.
bool WaitForEnd(int pidFd, int cancelFd, posix::WaitClock::time_point deadline, bool& cancelled) {
  for (;;) {
    pollfd fds[2] = {{pidFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, posix::MillisLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[0].revents != 0) return true;
    if (n == 0) return false;
    if (cancelFd >= 0 && fds[1].revents != 0) {
      cancelled = true;
      return false;
    }
  }
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds grace, ChildCancel& cancel) {
  ChildResult result;
  if (argv.empty()) {
    result.problem = "no program to run";
    return result;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, 2, 1);
  // Its own process group, every signal at its default and none blocked:
  // this program ignores some and blocks others on its threads.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    result.problem = argv[0] + ": " + std::strerror(spawned);
    return result;
  }

  const auto deadline = posix::WaitClock::now() + timeout;
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool cancelled = false;
  bool ended = false;
  if (pidFd >= 0) {
    ended = WaitForEnd(pidFd, cancel.Handle().eventFd, deadline, cancelled);
  }
  if (!ended) {
    // At the bound, cancelled, or not to be watched: its group is ended,
    // kindly first.
    ::kill(-pid, SIGTERM);
    bool unused = false;
    if (pidFd < 0 || !WaitForEnd(pidFd, -1, posix::WaitClock::now() + grace, unused)) {
      ::kill(-pid, SIGKILL);
    }
    result.end = cancelled ? ChildEnd::kCancelled : ChildEnd::kTimedOut;
  }
  if (pidFd >= 0) ::close(pidFd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.code = StatusCode(status);
  if (ended) result.end = WIFEXITED(status) ? ChildEnd::kExited : ChildEnd::kSignalled;
  return result;
}

}  // namespace brevant::platform
