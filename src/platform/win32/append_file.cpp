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
  const bool locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  DWORD error = 0;
  DWORD written = 0;
  if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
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
                            std::chrono::milliseconds) {
  AppendOutcome outcome;
  outcome.systemError = AppendToFile(path, line);
  if (outcome.systemError != 0) outcome.problem = AppendProblem::kSystem;
  return outcome;
}

}  // namespace brevant::platform
