/*
 * Appends bytes to the end of a file with a single write and reports the system's error code, 0
 * for success. AppendLogLine wraps that code in an outcome, while CheckLogFile probes the same
 * kind of path beforehand without creating or writing anything. No handle is kept between calls.
 */
#include "platform/append_file.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace brevant::platform {

std::uint32_t AppendToFile(const std::string& path, std::string_view bytes) {
  // With only FILE_APPEND_DATA every write goes to the end of the file.
  const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  OVERLAPPED whole{};
  // The write goes ahead even when the lock was not obtained; `locked` only records whether there
  // is a range to unlock.
  const bool locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  DWORD error = 0;
  DWORD written = 0;
  if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    // Read at once, because the unlock and close below may overwrite the thread's last error.
    error = ::GetLastError();
  } else if (written != bytes.size()) {
    error = ERROR_WRITE_FAULT;
  }
  if (locked) {
    OVERLAPPED again{};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &again);
  }
  ::CloseHandle(file);
  return error;
}

AppendOutcome AppendLogLine(const std::string& path, std::string_view line,
                            std::chrono::milliseconds, const std::function<bool()>&) {
  AppendOutcome outcome;
  outcome.systemError = AppendToFile(path, line);
  if (outcome.systemError != 0) outcome.problem = AppendProblem::kSystem;
  return outcome;
}

AppendOutcome CheckLogFile(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // A missing file in an existing folder is no problem, since AppendToFile creates it; a missing
    // folder is one, since OPEN_ALWAYS makes no folders.
    if (error != ERROR_FILE_NOT_FOUND) {
      return {error == ERROR_PATH_NOT_FOUND ? AppendProblem::kNoFolder : AppendProblem::kSystem,
              error};
    }
    return {};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {AppendProblem::kNotRegular, 0};
  const HANDLE file = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {AppendProblem::kSystem, ::GetLastError()};
  ::CloseHandle(file);
  return {};
}

}  // namespace brevant::platform
