#include "platform/locked_file.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace brevant::platform {

LockedFile::Try LockedFile::TryLock(std::intptr_t handle, std::uint32_t& systemError) {
  const int fd = static_cast<int>(handle);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Try::kHeldElsewhere;
    systemError = static_cast<std::uint32_t>(errno);
    return Try::kFailed;
  }
  return Try::kTaken;
}

// The lock goes with the descriptor.
std::uint32_t LockedFile::CloseFile(std::intptr_t handle, bool /*held*/) {
  return ::close(static_cast<int>(handle)) == 0 ? 0 : static_cast<std::uint32_t>(errno);
}

}  // namespace brevant::platform
