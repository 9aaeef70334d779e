// The spool's file (spool.h) on POSIX: each write is one append under an
// exclusive flock, flushed to disk (fsync) before the lock goes, so that
// several processes on one machine share one spool and a record written is
// a record kept, whatever happens to the process next. The file is opened
// only as itself: never through a link (O_NOFOLLOW), never a FIFO or a device
// (O_NONBLOCK, then a regular file only), so that nothing planted under its
// name is written, cut or waited for. Its lock is waited for at most
// kSpoolLockWait, in short steps so that a caller may end the wait.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/locked_file.h"
#include "records/spool.h"

namespace brevant::records {
namespace {

std::string Why(const char* what, const std::string& path, int error) {
  return std::string("cannot ") + what + " the records spool " + path + ": " + std::strerror(error);
}

std::string NotAFile(const std::string& path) {
  return "the records spool " + path +
         " is not a regular file (a link, a FIFO, a device or a folder); it is never read or "
         "written through one: remove it";
}

// The folder and those above it that are missing, each made 0700: the
// spool's records are the line's.
std::string MakeFolder(const std::string& folder) {
  if (folder.empty()) return {};
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return "cannot make the records spool's folder " + part + ": " + std::strerror(errno);
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "the records spool's folder " + folder + " is not a folder";
  }
  return {};
}

// The file, opened and locked; closed (and unlocked) when it goes. `Error`
// says why it is not open; `Missing`, that there is no file (when not
// made).
class OpenSpoolFile {
 public:
  OpenSpoolFile(const std::string& path, bool create, const std::function<bool()>& cancelled = {},
                const std::function<void()>& waiting = {}) {
    if (create) {
      const std::size_t slash = path.rfind('/');
      error_ = MakeFolder(slash == std::string::npos ? std::string() : path.substr(0, slash));
      if (!error_.empty()) return;
    }
    const int fd = ::open(
        path.c_str(),
        O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
      missing_ = errno == ENOENT;
      error_ = errno == ELOOP ? NotAFile(path) : Why("open", path, errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error_ = NotAFile(path);
      ::close(fd);
      return;
    }
    platform::FileLockWait wait;
    wait.bound = kSpoolLockWait;
    wait.cancelled = cancelled;
    wait.waiting = waiting;
    lock_ = platform::LockedFile(fd, wait);
    switch (lock_.Status()) {
      case platform::FileLockStatus::kHeld:
        return;
      case platform::FileLockStatus::kFailed:
        error_ = Why("lock", path, static_cast<int>(lock_.SystemError()));
        break;
      case platform::FileLockStatus::kCancelled:
        problem_ = SpoolProblem::kCancelled;
        error_ = "the wait for the lock of the records spool " + path + " was interrupted";
        break;
      case platform::FileLockStatus::kBusy:
        problem_ = SpoolProblem::kLockTimeout;
        error_ = "another process held the lock of the records spool " + path + " for " +
                 std::to_string(kSpoolLockWait.count() / 1000) + " s";
        break;
    }
    lock_.Close();
  }
  // The open, locked file; -1 when it is not (Error says why).
  int Fd() const { return lock_.Held() ? static_cast<int>(lock_.Handle()) : -1; }
  bool Missing() const { return missing_; }
  const std::string& Error() const { return error_; }
  SpoolProblem Problem() const { return lock_.Held() ? SpoolProblem::kNone : problem_; }

 private:
  platform::LockedFile lock_;
  bool missing_ = false;
  std::string error_;
  SpoolProblem problem_ = SpoolProblem::kUnusable;
};

bool ReadAll(int fd, std::string& text) {
  text.clear();
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

std::string AppendLine(const std::string& path, std::string line) {
  OpenSpoolFile file(path, true);
  if (file.Fd() < 0) return file.Error();
  struct stat st {};
  if (::fstat(file.Fd(), &st) != 0) return Why("read", path, errno);
  if (st.st_size > 0) {
    // A line cut short by a crash: the new line starts on a line of its own.
    char last = '\n';
    if (::pread(file.Fd(), &last, 1, st.st_size - 1) != 1) return Why("read", path, errno);
    if (last != '\n') line.insert(line.begin(), '\n');
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::pwrite(file.Fd(), line.data() + done, line.size() - done,
                               st.st_size + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Why("write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.Fd()) != 0) return Why("flush", path, errno);
  return {};
}

}  // namespace

StateEnvironment StateEnvironmentNow() {
  const auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
  };
  return {get("STATE_DIRECTORY"), get("XDG_STATE_HOME"), get("HOME"), {}};
}

SpoolCheck Spool::Check(const std::function<bool()>& cancelled,
                        const std::function<void()>& waiting) const {
  OpenSpoolFile file(path_, true, cancelled, waiting);
  if (file.Fd() < 0) return {file.Problem(), file.Error()};
  std::string text;
  if (!ReadAll(file.Fd(), text)) return {SpoolProblem::kUnusable, Why("read", path_, errno)};
  return {};
}

std::string Spool::Append(const AttemptRecord& record) {
  return AppendLine(path_, SpoolRecordLine(record));
}

std::string Spool::MarkSent(const std::string& id) {
  return AppendLine(path_, SpoolSentLine(id));
}

std::string Spool::Read(SpoolContent& content) const {
  content = {};
  OpenSpoolFile file(path_, false);
  if (file.Fd() < 0) return file.Missing() ? std::string() : file.Error();
  std::string text;
  if (!ReadAll(file.Fd(), text)) return Why("read", path_, errno);
  content = ParseSpool(text);
  return {};
}

std::string Spool::DropWhenAllSent() {
  OpenSpoolFile file(path_, false);
  if (file.Fd() < 0) return file.Missing() ? std::string() : file.Error();
  std::string text;
  if (!ReadAll(file.Fd(), text)) return Why("read", path_, errno);
  const SpoolContent content = ParseSpool(text);
  if (!content.unsent.empty()) return {};
  // Only the spool's own file, opened as itself, is ever cut.
  if (::ftruncate(file.Fd(), 0) != 0 || ::fsync(file.Fd()) != 0) {
    return Why("empty", path_, errno);
  }
  return {};
}

}  // namespace brevant::records
