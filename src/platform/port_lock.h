#pragma once
// One brevant-cli per port, whether the port is there or not: a lock file
// named after the port's stable name, in the system's lock folder, held with
// an advisory lock for as long as a station, a flash or a gang run has the
// port. A second one on the same port finds the lock held and is refused at
// start. The lock goes with the process: a killed station leaves a file
// behind but no lock.
// Backends: posix/port_lock.cpp (flock on a file in /run/lock, or in the
// temporary folder where there is no /run/lock); win32/port_lock.cpp
// (LockFileEx on a file in the temporary folder). BREVANT_LOCK_DIR, when
// set, is the folder on either (the tests use it). The file's name is
// portable (port_lock.cpp).

#include <cstdint>
#include <string>

namespace brevant::platform {

enum class PortLockStatus {
  kHeld,      // this process holds the port's lock now
  kBusy,      // another process holds it
  kFailed,    // the lock file could not be made or opened: `systemError`
  kNotAFile,  // a FIFO, a device, a folder or a link lies under the lock file's name
};

struct PortLockResult;

// A port's lock, held while it lives. Move-only.
class PortLock {
 public:
  PortLock() = default;
  ~PortLock();
  PortLock(PortLock&& other) noexcept;
  PortLock& operator=(PortLock&& other) noexcept;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  bool Held() const { return handle_ != kNone; }

 private:
  friend PortLockResult TakePortLock(const std::string& key);
  static constexpr std::intptr_t kNone = -1;
  void Release();
  std::intptr_t handle_ = kNone;  // a descriptor, or a HANDLE
};

struct PortLockResult {
  PortLockStatus status = PortLockStatus::kFailed;
  PortLock lock;     // held when kHeld
  std::string file;  // the lock file's path
  std::uint32_t systemError = 0;
};

// Takes the lock of the port whose stable name is `key` (a /dev/serial/by-id
// path, a device path, "host:port" of a network port), without waiting. The
// lock folder is shared with every user: whatever another one left under the
// file's name that is not a regular file (a FIFO, which would hold the open,
// a device, a link) is refused (kNotAFile), never opened through.
PortLockResult TakePortLock(const std::string& key);

// The folder of the lock files.
std::string PortLockFolder();

// The lock file's name for `key`, pure: "brevant-port-" and the key with
// every character but letters, digits, '.', '_' and '-' written as %XX, and
// ".lock"; a key too long for a file name is cut and given a hash of the
// whole.
std::string PortLockFileName(const std::string& key);

}  // namespace brevant::platform
