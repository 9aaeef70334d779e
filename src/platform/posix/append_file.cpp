#include "platform/append_file.h"

#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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

namespace {

// Whether the open file is empty or ends in a JSON line ("{...}\n").
bool EndsInJsonLine(int fd, off_t size) {
  if (size == 0) return true;
  // The last line, from up to 64 KiB before the end.
  const off_t span = std::min<off_t>(size, 64 * 1024);
  std::vector<char> tail(static_cast<std::size_t>(span));
  if (::pread(fd, tail.data(), tail.size(), size - span) != static_cast<ssize_t>(tail.size())) {
    return false;
  }
  if (tail.size() < 3 || tail.back() != '\n' || tail[tail.size() - 2] != '}') return false;
  const auto start = std::find(tail.rbegin() + 1, tail.rend(), '\n');
  if (start == tail.rend() && span < size) return false;  // a last line longer than 64 KiB
  const auto first = start.base();                        // the first character of the last line
  return first != tail.end() && *first == '{';
}

AppendOutcome Refused(AppendProblem problem, int error = 0) {
  return {problem, static_cast<std::uint32_t>(error)};
}

}  // namespace

AppendOutcome CheckLogFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Refused(AppendProblem::kSystem, errno);
    const auto slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
      return Refused(AppendProblem::kNoFolder);
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return Refused(AppendProblem::kSystem, errno);
    return {};
  }
  if (!S_ISREG(st.st_mode)) return Refused(AppendProblem::kNotRegular);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Refused(AppendProblem::kNoWriteBit);
  const int fd =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0)
    return Refused(errno == ELOOP ? AppendProblem::kNotRegular : AppendProblem::kSystem, errno);
  AppendOutcome outcome;
  if (::fstat(fd, &st) != 0) {
    outcome = Refused(AppendProblem::kSystem, errno);
  } else if (!S_ISREG(st.st_mode)) {
    outcome = Refused(AppendProblem::kNotRegular);
  } else if (!EndsInJsonLine(fd, st.st_size)) {
    outcome = Refused(AppendProblem::kNotALog);
  }
  ::close(fd);
  return outcome;
}

AppendOutcome AppendLogLine(const std::string& path, std::string_view line,
                            std::chrono::milliseconds lockWait,
                            const std::function<bool()>& cancelled) {
  // Looked at before anything is opened: opening a FIFO, a device or a
  // terminal for writing can block or act. Never through a link, whose
  // target may be anyone's file (or be made by the open).
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Refused(AppendProblem::kNotRegular);
  } else if (errno != ENOENT) {
    return Refused(AppendProblem::kSystem, errno);
  }
  // O_NONBLOCK: should the path have become a FIFO since, the open fails
  // instead of waiting for a reader.
  const int fd =
      ::open(path.c_str(),
             O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) {
    return Refused(errno == ELOOP ? AppendProblem::kNotRegular : AppendProblem::kSystem, errno);
  }
  const auto refuse = [fd](AppendProblem problem, int error = 0) {
    ::close(fd);
    return Refused(problem, error);
  };
  if (::fstat(fd, &st) != 0) return refuse(AppendProblem::kSystem, errno);
  if (!S_ISREG(st.st_mode)) return refuse(AppendProblem::kNotRegular);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return refuse(AppendProblem::kNoWriteBit);
  // The lock, waited for within its bound: another process may hold it for
  // as long as it likes. A file system without locks leaves O_APPEND alone.
  FileLockWait wait;
  wait.bound = lockWait;
  wait.cancelled = cancelled;
  LockedFile file(fd, wait);
  if (file.Status() == FileLockStatus::kCancelled) return Refused(AppendProblem::kCancelled);
  if (file.Status() == FileLockStatus::kBusy) return Refused(AppendProblem::kLockTimeout);
  // Under the lock: another writer's line is whole.
  if (::fstat(fd, &st) != 0) return Refused(AppendProblem::kSystem, errno);
  if (!EndsInJsonLine(fd, st.st_size)) return Refused(AppendProblem::kNotALog);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      return Refused(AppendProblem::kSystem, n < 0 ? errno : EIO);
    }
  }
  if (const std::uint32_t error = file.Close(); error != 0) {
    return {AppendProblem::kSystem, error};
  }
  return {};
}

}  // namespace brevant::platform
