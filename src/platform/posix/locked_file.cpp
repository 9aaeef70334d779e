#include "platform/locked_file.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace brevant::platform {

LockedFile::LockedFile(std::intptr_t handle, const FileLockWait& wait) : handle_(handle) {
  const auto now = [&wait] { return wait.now ? wait.now() : std::chrono::steady_clock::now(); };
  const int fd = static_cast<int>(handle_);
  const auto deadline = now() + wait.bound;
  bool told = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      status_ = FileLockStatus::kFailed;
      systemError_ = static_cast<std::uint32_t>(errno);
      return;
    }
    if (!told && wait.waiting) wait.waiting();
    told = true;
    if (wait.cancelled && wait.cancelled()) {
      status_ = FileLockStatus::kCancelled;
      return;
    }
    if (now() >= deadline) {
      status_ = FileLockStatus::kBusy;
      return;
    }
    // flock tells nobody when the other holder lets go: a short pause, then
    // the next try.
    std::this_thread::sleep_for(wait.step);
  }
  status_ = FileLockStatus::kHeld;
}

LockedFile::~LockedFile() {
  Close();
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)),
      status_(other.status_),
      systemError_(other.systemError_) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
    status_ = other.status_;
    systemError_ = other.systemError_;
  }
  return *this;
}

std::uint32_t LockedFile::Close() {
  if (handle_ == kNone) return 0;
  const int fd = static_cast<int>(std::exchange(handle_, kNone));
  return ::close(fd) == 0 ? 0 : static_cast<std::uint32_t>(errno);
}

std::intptr_t LockedFile::Release() {
  return std::exchange(handle_, kNone);
}

}  // namespace brevant::platform
