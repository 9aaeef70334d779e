// The bounded wait for a shared file's lock, against a second process that
// holds the lock (a child of the test, on its own open file) and lets go
// when the test tells it to.

#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "support/scratch_dir.h"

namespace brevant::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

int OpenFile(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

// Whether another open file of `path` could take the lock now (and lets go).
bool FreeForAnother(const std::string& path) {
  const int fd = OpenFile(path);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// A child process holding the file's lock until Release() (or its end).
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) {
    int held[2];
    int release[2];
    if (::pipe(held) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(held[0]);
      ::close(release[1]);  // so that the test's close is the end of the pipe
      const int fd = OpenFile(path);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(held[1], &ok, 1);
      char c;
      (void)!::read(release[0], &c, 1);  // until the test lets go, or ends
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    holding_ = ::read(held[0], &ok, 1) == 1 && ok == 'y';
    ::close(held[0]);
  }
  ~OtherHolder() { Release(); }
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;

  bool Holding() const { return holding_; }
  // Tells the child to let go; returns once it has (it has exited).
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

FileLockWait Wait(std::chrono::milliseconds bound, std::function<bool()> cancelled = {},
                  std::function<void()> waiting = {}) {
  FileLockWait wait;
  wait.bound = bound;
  wait.cancelled = std::move(cancelled);
  wait.waiting = std::move(waiting);
  return wait;
}

// A clock that moves on by a second each time it is read.
struct SteppingClock {
  steady_clock::time_point at{};
  int reads = 0;
  steady_clock::time_point operator()() {
    ++reads;
    return at += seconds(1);
  }
};

TEST(LockedFile, AFreeFileIsLockedAtOnceUntilItIsClosed) {
  testing::ScratchDir dir;
  const std::string path = (dir / "shared").string();
  int told = 0;
  LockedFile file(OpenFile(path), Wait(seconds(5), {}, [&] { ++told; }));
  ASSERT_EQ(file.Status(), FileLockStatus::kHeld);
  EXPECT_EQ(told, 0);
  EXPECT_FALSE(FreeForAnother(path));
  LockedFile moved = std::move(file);
  EXPECT_EQ(file.Handle(), LockedFile::kNone);
  EXPECT_FALSE(FreeForAnother(path));
  EXPECT_EQ(moved.Close(), 0u);
  EXPECT_TRUE(FreeForAnother(path));
}

TEST(LockedFile, ALockHeldElsewhereEndsTheWaitAsTheCallerSays) {
  testing::ScratchDir dir;
  const std::string path = (dir / "shared").string();
  OtherHolder other(path);
  ASSERT_TRUE(other.Holding());
  struct Case {
    const char* what;
    seconds bound;
    int cancelAtAsk;  // the ask that answers true; 0: never
    FileLockStatus status;
    int asks;  // how often `cancelled` was asked
  } cases[] = {
      {"no wait: one try", seconds(0), 0, FileLockStatus::kBusy, 1},
      {"the bound runs out", seconds(3), 0, FileLockStatus::kBusy, 3},
      {"cancelled at the first ask", seconds(60), 1, FileLockStatus::kCancelled, 1},
      {"cancelled later", seconds(60), 4, FileLockStatus::kCancelled, 4},
  };
  for (const Case& c : cases) {
    SteppingClock clock;
    int asks = 0;
    int told = 0;
    FileLockWait wait = Wait(
        c.bound, [&] { return ++asks == c.cancelAtAsk; }, [&] { ++told; });
    wait.now = [&] { return clock(); };
    wait.step = milliseconds(0);
    LockedFile file(OpenFile(path), wait);
    EXPECT_EQ(file.Status(), c.status) << c.what;
    EXPECT_EQ(asks, c.asks) << c.what;
    EXPECT_EQ(told, 1) << c.what;
    EXPECT_FALSE(file.Held()) << c.what;
    EXPECT_EQ(file.SystemError(), 0u) << c.what;
  }
}

TEST(LockedFile, TheLockIsTakenWhenTheOtherHolderLetsGoWithinTheBound) {
  testing::ScratchDir dir;
  const std::string path = (dir / "shared").string();
  OtherHolder other(path);
  ASSERT_TRUE(other.Holding());
  int asks = 0;
  // Told that it waits, the test has the other process let go.
  FileLockWait wait = Wait(
      seconds(60), [&] { return ++asks > 1000; }, [&] { other.Release(); });
  wait.step = milliseconds(1);
  LockedFile file(OpenFile(path), wait);
  EXPECT_EQ(file.Status(), FileLockStatus::kHeld);
  EXPECT_GE(asks, 1);
  const std::intptr_t handle = file.Release();
  EXPECT_EQ(file.Handle(), LockedFile::kNone);
  EXPECT_FALSE(FreeForAnother(path));  // the caller has the file, and its lock
  ::close(static_cast<int>(handle));
  EXPECT_TRUE(FreeForAnother(path));
}

TEST(LockedFile, AFileThatCannotBeLockedSaysWhy) {
  // A descriptor that is not open: flock's own error, not a wait.
  int asks = 0;
  LockedFile file(-1, Wait(seconds(60), [&] { return ++asks > 0; }));
  EXPECT_EQ(file.Status(), FileLockStatus::kFailed);
  EXPECT_EQ(file.SystemError(), static_cast<std::uint32_t>(EBADF));
  EXPECT_EQ(asks, 0);
}

}  // namespace
}  // namespace brevant::platform
