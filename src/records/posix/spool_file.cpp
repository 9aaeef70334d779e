// The spool's file (spool.h) on POSIX: each write is one append under an
// exclusive flock, flushed to disk (fsync) before the lock goes, so that
// several processes on one machine share one spool and a record written is
// a record kept, whatever happens to the process next.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "records/spool.h"

namespace brevant::records {
namespace {

std::string Why(const char* what, const std::string& path) {
  return std::string("cannot ") + what + " the records spool " + path + ": " + std::strerror(errno);
}

// The file, opened and locked; closed (and unlocked) when it goes.
class LockedFile {
 public:
  LockedFile(const std::string& path, bool create) {
    if (create) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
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
  LockedFile file(path, true);
  if (file.Fd() < 0) return Why("open", path);
  struct stat st {};
  if (::fstat(file.Fd(), &st) != 0) return Why("read", path);
  if (st.st_size > 0) {
    // A line cut short by a crash: the new line starts on a line of its own.
    char last = '\n';
    if (::pread(file.Fd(), &last, 1, st.st_size - 1) != 1) return Why("read", path);
    if (last != '\n') line.insert(line.begin(), '\n');
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::pwrite(file.Fd(), line.data() + done, line.size() - done,
                               st.st_size + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Why("write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.Fd()) != 0) return Why("flush", path);
  return {};
}

}  // namespace

std::string Spool::Append(const AttemptRecord& record) {
  return AppendLine(path_, SpoolRecordLine(record));
}

std::string Spool::MarkSent(const std::string& id) {
  return AppendLine(path_, SpoolSentLine(id));
}

std::string Spool::Read(SpoolContent& content) const {
  content = {};
  LockedFile file(path_, false);
  if (file.Fd() < 0) return errno == ENOENT ? std::string() : Why("open", path_);
  std::string text;
  if (!ReadAll(file.Fd(), text)) return Why("read", path_);
  content = ParseSpool(text);
  return {};
}

std::string Spool::DropWhenAllSent() {
  LockedFile file(path_, false);
  if (file.Fd() < 0) return errno == ENOENT ? std::string() : Why("open", path_);
  std::string text;
  if (!ReadAll(file.Fd(), text)) return Why("read", path_);
  const SpoolContent content = ParseSpool(text);
  if (!content.unsent.empty()) return {};
  if (::ftruncate(file.Fd(), 0) != 0 || ::fsync(file.Fd()) != 0) return Why("empty", path_);
  return {};
}

}  // namespace brevant::records
