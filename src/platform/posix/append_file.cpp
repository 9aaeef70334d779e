#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace brevant::platform {

std::uint32_t AppendToFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return static_cast<std::uint32_t>(errno);
  // O_APPEND puts each write at the end; the lock keeps a write that the
  // file system splits (a full disk, a network file system) from
  // interleaving with another process's.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) break;  // no locks here: O_APPEND alone
  }
  int error = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;  // the lock goes with it
  return static_cast<std::uint32_t>(error);
}

}  // namespace brevant::platform
