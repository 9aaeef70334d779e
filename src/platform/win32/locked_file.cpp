#include "platform/locked_file.h"

#include <windows.h>

#include <thread>
#include <utility>

namespace brevant::platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

LockedFile::LockedFile(std::intptr_t handle, const FileLockWait& wait) : handle_(handle) {
  const auto now = [&wait] { return wait.now ? wait.now() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + wait.bound;
  bool told = false;
  OVERLAPPED whole{};
  while (!::LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      status_ = FileLockStatus::kFailed;
      systemError_ = error;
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
    // Nobody is told when the other holder lets go: a short pause, then the
    // next try.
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
  const HANDLE file = AsHandle(std::exchange(handle_, kNone));
  if (status_ == FileLockStatus::kHeld) {
    OVERLAPPED whole{};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  }
  return ::CloseHandle(file) ? 0 : ::GetLastError();
}

std::intptr_t LockedFile::Release() {
  return std::exchange(handle_, kNone);
}

}  // namespace brevant::platform
