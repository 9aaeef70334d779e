#include "update/serial_counter.h"

#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevant {
namespace {

std::string Why(const std::string& what, const std::string& path) {
  return "cannot " + what + " the serial file " + path + ": " + std::strerror(errno);
}

SerialTake Refused(SerialProblem problem, std::string why) {
  SerialTake r;
  r.problem = problem;
  r.error = std::move(why);
  return r;
}

}  // namespace

SerialTake TakeSerialNumber(const std::string& path, const SerialTakeOptions& options) {
  // Never through a link, nor anything but a regular file: the number is
  // written back and the file cut to it, so a link planted under its name
  // would have another file rewritten, and a FIFO would hold the open.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    if (errno == ELOOP) return Refused(SerialProblem::kUnusable, SerialNotAFileText(path));
    return Refused(SerialProblem::kUnusable, Why("open", path));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Refused(SerialProblem::kUnusable, SerialNotAFileText(path));
  }
  // The lock goes with the open file, and ends when it is closed. Its wait
  // is bounded and can be cancelled (as the update log's lock is).
  platform::FileLockWait wait;
  wait.bound = options.lockWait;
  wait.cancelled = options.cancelled;
  platform::LockedFile file(fd, wait);
  switch (file.Status()) {
    case platform::FileLockStatus::kHeld:
      break;
    case platform::FileLockStatus::kFailed:
      errno = static_cast<int>(file.SystemError());
      return Refused(SerialProblem::kUnusable, Why("lock", path));
    case platform::FileLockStatus::kCancelled:
      return Refused(SerialProblem::kCancelled, "the wait for the serial file was interrupted");
    case platform::FileLockStatus::kBusy:
      return Refused(SerialProblem::kLockTimeout, SerialLockTimeoutText(path, options.lockWait));
  }
  std::string text(kSerialFileMaxBytes + 1, '\0');
  std::size_t got = 0;
  ssize_t n = 0;
  while (got < text.size() &&
         (n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got))) > 0) {
    got += static_cast<std::size_t>(n);
  }
  if (n < 0) {
    return Refused(SerialProblem::kUnusable, Why("read", path));
  }
  text.resize(got);
  SerialDecision d = DecideSerial(path, text, options);
  if (!d.take.number) return d.take;
  // In place: the next number is never shorter than this one, so a write
  // cut short leaves at worst a larger number behind.
  const bool written =
      ::pwrite(fd, d.next.data(), d.next.size(), 0) == static_cast<ssize_t>(d.next.size()) &&
      ::ftruncate(fd, static_cast<off_t>(d.next.size())) == 0 && ::fsync(fd) == 0;
  if (!written) {
    return Refused(SerialProblem::kUnusable, Why("write", path));
  }
  return d.take;  // the file closed, and the lock with it
}

}  // namespace brevant
