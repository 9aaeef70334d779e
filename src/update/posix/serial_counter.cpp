#include "update/serial_counter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevant {
namespace {

std::string Why(const std::string& what, const std::string& path) {
  return "cannot " + what + " the serial file " + path + ": " + std::strerror(errno);
}

}  // namespace

SerialTake TakeSerialNumber(const std::string& path) {
  SerialTake r;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    r.error = Why("open", path);
    return r;
  }
  // flock: the lock goes with the open file, and ends when it is closed.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      r.error = Why("lock", path);
      ::close(fd);
      return r;
    }
  }
  std::string text;
  char buf[64];
  ssize_t n = 0;
  off_t at = 0;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0 && text.size() < 256) {
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  const auto current = ParseSerialFileText(text);
  if (n < 0 || !current) {
    r.error = n < 0 ? Why("read", path)
                    : "the serial file " + path + " holds no number (a decimal number is needed)";
    ::close(fd);
    return r;
  }
  // In place: the next number is never shorter than this one, so a write
  // cut short leaves at worst a larger number behind.
  const std::string next = std::to_string(*current + 1) + "\n";
  const bool written =
      ::pwrite(fd, next.data(), next.size(), 0) == static_cast<ssize_t>(next.size()) &&
      ::ftruncate(fd, static_cast<off_t>(next.size())) == 0 && ::fsync(fd) == 0;
  if (!written) {
    r.error = Why("write", path);
    ::close(fd);
    return r;
  }
  ::close(fd);  // and the lock with it
  r.number = *current;
  return r;
}

}  // namespace brevant
