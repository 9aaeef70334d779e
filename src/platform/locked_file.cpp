/*
 * Polls for a lock on a file the caller has already opened, and owns that file from then on. The
 * constructor repeats TryLock until it succeeds, fails, is cancelled or runs out of time. None of
 * these outcomes closes the handle: that is left to Close, the destructor or whoever calls
 * Release.
 */
#include "platform/locked_file.h"

#include <thread>
#include <utility>

namespace brevant::platform {

LockedFile::LockedFile(std::intptr_t handle, const FileLockWait& wait) : handle_(handle) {
  const auto now = [&wait] { return wait.now ? wait.now() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + wait.bound;
  bool told = false;
  for (;;) {
    switch (TryLock(handle_, systemError_)) {
      case Try::kTaken:
        status_ = FileLockStatus::kHeld;
        return;
      case Try::kFailed:
        status_ = FileLockStatus::kFailed;
        return;
      case Try::kHeldElsewhere:
        break;
    }
    if (!told && wait.waiting) wait.waiting();
    told = true;
    if (wait.cancelled && wait.cancelled()) {
      status_ = FileLockStatus::kCancelled;
      return;
    }
    // Checked only after a try, so a zero bound still tries once. With a bound of 25 ms and a step
    // of 10, the tries fall near 0, 10, 20 and 30.
    if (now() >= deadline) {
      status_ = FileLockStatus::kBusy;
      return;
    }
    // Neither system tells a waiter when the other holder lets go: a short
    // pause, then the next try.
    std::this_thread::sleep_for(wait.step);
  }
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
  // handle_ is emptied as it is closed, so a second Close or the destructor finds nothing to do.
  if (handle_ == kNone) return 0;
  return CloseFile(std::exchange(handle_, kNone), status_ == FileLockStatus::kHeld);
}

std::intptr_t LockedFile::Release() {
  return std::exchange(handle_, kNone);
}

}  // namespace brevant::platform
