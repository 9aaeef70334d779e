// The spool's file (spool.h) on Windows: each write is one append under an
// exclusive lock of the whole file (LockFileEx), flushed to disk
// (FlushFileBuffers) before the lock goes, so that several processes on one
// machine share one spool and a record written is a record kept. The file
// is opened only as itself: never through a reparse point (a link or a
// junction), and only when it is a file on a disk, so that nothing planted
// under its name is written, cut or waited for. Its lock is waited for at
// most kSpoolLockWait, in short steps so that a caller may end the wait.
// Its folder is %LOCALAPPDATA%\brevant, or STATE_DIRECTORY when whatever
// runs the station (a service) gives one.

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/win32/utf16.h"
#include "records/spool.h"

namespace brevant::records {
namespace {

std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? platform::Utf8FromWide(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(error) : out;
}

std::string Why(const char* what, const std::string& path, DWORD error) {
  return std::string("cannot ") + what + " the records spool " + path + ": " + SystemText(error);
}

std::string NotAFile(const std::string& path) {
  return "the records spool " + path +
         " is not a regular file (a link, a junction, a device or a folder); it is never read or "
         "written through one: remove it";
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// The folder and those above it that are missing. A drive or a share is
// there or not: making one fails, and only the last failure (when the
// folder is still missing) is told.
std::string MakeFolder(const std::string& folder) {
  if (folder.empty()) return {};
  std::string failed;
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && !IsSeparator(folder[at])) continue;
    const std::string part = folder.substr(0, at);
    if (!CreateDirectoryW(platform::WideFromUtf8(part).c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS) {
        failed = "cannot make the records spool's folder " + part + ": " + SystemText(error);
      }
    }
  }
  const DWORD attributes = GetFileAttributesW(platform::WideFromUtf8(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return failed.empty() ? "the records spool's folder " + folder + " is not a folder" : failed;
  }
  return {};
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// The file, opened and locked; closed (and unlocked) when it goes. `Error`
// says why it is not open; `Missing`, that there is no file (when not
// made).
class LockedFile {
 public:
  LockedFile(const std::string& path, bool create, const std::function<bool()>& cancelled = {},
             const std::function<void()>& waiting = {}) {
    if (create) {
      std::size_t slash = path.find_last_of("/\\");
      error_ = MakeFolder(slash == std::string::npos ? std::string() : path.substr(0, slash));
      if (!error_.empty()) return;
    }
    HANDLE h = CreateFileW(platform::WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      missing_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
      error_ = error == ERROR_ACCESS_DENIED && IsFolder(path) ? NotAFile(path)
                                                              : Why("open", path, error);
      return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      error_ = NotAFile(path);
      CloseHandle(h);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kSpoolLockWait;
    bool told = false;
    for (;;) {
      OVERLAPPED whole = At(0);
      if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                     &whole)) {
        break;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
        error_ = Why("lock", path, error);
        CloseHandle(h);
        return;
      }
      if (!told && waiting) waiting();
      told = true;
      if (cancelled && cancelled()) {
        problem_ = SpoolProblem::kCancelled;
        error_ = "the wait for the lock of the records spool " + path + " was interrupted";
        CloseHandle(h);
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        problem_ = SpoolProblem::kLockTimeout;
        error_ = "another process held the lock of the records spool " + path + " for " +
                 std::to_string(kSpoolLockWait.count() / 1000) + " s";
        CloseHandle(h);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    handle_ = h;
  }
  ~LockedFile() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      OVERLAPPED whole = At(0);
      UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
      CloseHandle(handle_);
    }
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  HANDLE Handle() const { return handle_; }
  bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Missing() const { return missing_; }
  const std::string& Error() const { return error_; }
  SpoolProblem Problem() const { return Open() ? SpoolProblem::kNone : problem_; }

 private:
  static bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(platform::WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool missing_ = false;
  std::string error_;
  SpoolProblem problem_ = SpoolProblem::kUnusable;
};

// The whole file; 0 or the system's error.
DWORD ReadAll(HANDLE h, std::string& text) {
  text.clear();
  char buffer[65536];
  for (;;) {
    OVERLAPPED at = At(text.size());
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, &at)) {
      const DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? 0 : error;
    }
    if (n == 0) return 0;
    text.append(buffer, n);
  }
}

std::string AppendLine(const std::string& path, std::string line) {
  LockedFile file(path, true);
  if (!file.Open()) return file.Error();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Handle(), &size)) return Why("read", path, GetLastError());
  const auto end = static_cast<std::uint64_t>(size.QuadPart);
  if (end > 0) {
    // A line cut short by a crash: the new line starts on a line of its own.
    char last = '\n';
    DWORD n = 0;
    OVERLAPPED at = At(end - 1);
    if (!ReadFile(file.Handle(), &last, 1, &n, &at) || n != 1) {
      return Why("read", path, GetLastError());
    }
    if (last != '\n') line.insert(line.begin(), '\n');
  }
  std::size_t done = 0;
  while (done < line.size()) {
    OVERLAPPED at = At(end + done);
    DWORD n = 0;
    if (!WriteFile(file.Handle(), line.data() + done, static_cast<DWORD>(line.size() - done), &n,
                   &at)) {
      return Why("write", path, GetLastError());
    }
    done += n;
  }
  if (!FlushFileBuffers(file.Handle())) return Why("flush", path, GetLastError());
  return {};
}

std::string Variable(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got < n ? got : 0);
  return platform::Utf8FromWide(value);
}

}  // namespace

StateEnvironment StateEnvironmentNow() {
  // A POSIX path handed down from the system wine runs on is no folder
  // here: only a Windows path counts.
  std::string state = Variable(L"STATE_DIRECTORY");
  if (!state.empty() && (state[0] == '/' || state.find(':') == std::string::npos)) state.clear();
  return {state, {}, {}, Variable(L"LOCALAPPDATA")};
}

SpoolCheck Spool::Check(const std::function<bool()>& cancelled,
                        const std::function<void()>& waiting) const {
  LockedFile file(path_, true, cancelled, waiting);
  if (!file.Open()) return {file.Problem(), file.Error()};
  std::string text;
  if (const DWORD error = ReadAll(file.Handle(), text); error != 0) {
    return {SpoolProblem::kUnusable, Why("read", path_, error)};
  }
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
  LockedFile file(path_, false);
  if (!file.Open()) return file.Missing() ? std::string() : file.Error();
  std::string text;
  if (const DWORD error = ReadAll(file.Handle(), text); error != 0) {
    return Why("read", path_, error);
  }
  content = ParseSpool(text);
  return {};
}

std::string Spool::DropWhenAllSent() {
  LockedFile file(path_, false);
  if (!file.Open()) return file.Missing() ? std::string() : file.Error();
  std::string text;
  if (const DWORD error = ReadAll(file.Handle(), text); error != 0) {
    return Why("read", path_, error);
  }
  const SpoolContent content = ParseSpool(text);
  if (!content.unsent.empty()) return {};
  // Only the spool's own file, opened as itself, is ever cut.
  FILE_END_OF_FILE_INFO empty{};
  if (!SetFileInformationByHandle(file.Handle(), FileEndOfFileInfo, &empty, sizeof empty) ||
      !FlushFileBuffers(file.Handle())) {
    return Why("empty", path_, GetLastError());
  }
  return {};
}

}  // namespace brevant::records
