#include "platform/port_lock.h"

#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace brevant::platform {

std::string PortLockFolder() {
  if (const char* dir = std::getenv("BREVANT_LOCK_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  // Every brevant-cli on the machine makes the same choice, so they meet in
  // one folder.
  struct stat st {};
  if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/run/lock";
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

PortLockResult TakePortLock(const std::string& key) {
  PortLockResult r;
  r.file = PortLockFolder() + "/" + PortLockFileName(key);
  // Read-only is enough for flock, and lets every user open a file another
  // user made (/run/lock is shared and sticky). The folder is writable by
  // all, so no links, and nothing that could hold the open (a FIFO without
  // a writer) or act on it (a device): O_NONBLOCK, then a regular file only.
  const int fd = ::open(r.file.c_str(),
                        O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    r.systemError = static_cast<std::uint32_t>(errno);
    struct stat planted {};
    if (errno == ELOOP || (::lstat(r.file.c_str(), &planted) == 0 && !S_ISREG(planted.st_mode))) {
      r.status = PortLockStatus::kNotAFile;
    }
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.systemError = static_cast<std::uint32_t>(errno);
    r.status = PortLockStatus::kNotAFile;
    ::close(fd);
    return r;
  }
  // Never waited for: a second run on the port is refused at start.
  LockedFile file(fd, {});
  if (!file.Held()) {
    r.status =
        file.Status() == FileLockStatus::kBusy ? PortLockStatus::kBusy : PortLockStatus::kFailed;
    r.systemError = file.SystemError();
    return r;
  }
  r.status = PortLockStatus::kHeld;
  r.lock.handle_ = file.Release();
  return r;
}

void PortLock::Release() {
  if (handle_ == kNone) return;
  ::close(static_cast<int>(handle_));  // and the lock with it
  handle_ = kNone;
}

}  // namespace brevant::platform
