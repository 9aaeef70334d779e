#pragma once
// A file that several processes share, held under an exclusive advisory
// lock that another process may keep for as long as it likes: the lock is
// waited for within a bound, in short steps, so that the caller can end the
// wait (Ctrl-C) and is told once that it waits. The update log, the ports'
// lock files, the serial file and the records spool take their locks so.
// The caller opens the file as its own rules say (never through a link,
// a regular file only) and hands the open file over; it is closed when the
// LockedFile goes, and the lock with it.
// The wait is locked_file.cpp's; one try at the lock and the close are the
// backends': posix/locked_file.cpp (flock), win32/locked_file.cpp
// (LockFileEx on the whole file).

#include <chrono>
#include <cstdint>
#include <functional>

namespace brevant::platform {

enum class FileLockStatus : std::uint8_t {
  kHeld,       // this process holds the file's lock
  kBusy,       // another process held it for the whole wait
  kCancelled,  // the caller ended the wait
  kFailed,     // the lock could not be taken (a file system without locks): `SystemError`
};

// How long and how a lock held elsewhere is waited for.
struct FileLockWait {
  // The longest wait for another holder; zero tries once.
  std::chrono::milliseconds bound{0};
  // Asked between tries while another process holds the lock; true ends the wait.
  std::function<bool()> cancelled;
  // Called once, the first time the lock is found held elsewhere.
  std::function<void()> waiting;
  // The clock the bound is measured on; the steady clock when not given.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The pause between two tries.
  std::chrono::milliseconds step{10};
};

class LockedFile {
 public:
  static constexpr std::intptr_t kNone = -1;

  LockedFile() = default;
  // Takes over `handle` (an open descriptor, or a HANDLE) and waits for its
  // lock as `wait` says.
  LockedFile(std::intptr_t handle, const FileLockWait& wait);
  ~LockedFile();
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  FileLockStatus Status() const { return status_; }
  bool Held() const { return status_ == FileLockStatus::kHeld; }
  // The system's error code when kFailed, else 0.
  std::uint32_t SystemError() const { return systemError_; }
  // The open file, locked or not (kNone once closed or given away).
  std::intptr_t Handle() const { return handle_; }

  // Closes the file now (and ends the lock): 0, or the system's error code
  // of the close (a write-back the file system reports late).
  std::uint32_t Close();
  // Gives the open file (and its lock) to the caller, who closes it.
  std::intptr_t Release();

 private:
  enum class Try : std::uint8_t { kTaken, kHeldElsewhere, kFailed };
  // One try at the lock without waiting; kFailed sets `systemError`.
  static Try TryLock(std::intptr_t handle, std::uint32_t& systemError);
  // Closes the file, and lets go of its lock when `held`: 0, or the error.
  static std::uint32_t CloseFile(std::intptr_t handle, bool held);

  std::intptr_t handle_ = kNone;
  FileLockStatus status_ = FileLockStatus::kFailed;
  std::uint32_t systemError_ = 0;
};

}  // namespace brevant::platform
