/*
 * Guards a key across processes with a lock on a file named after that key. TakePortLock opens or
 * creates the file, locks it without waiting and moves the open handle into the result; Release
 * closes that handle, which ends the lock but leaves the file in place. Processes exclude each
 * other only when they arrive at the same folder.
 */
#include "platform/port_lock.h"

#include <windows.h>

#include <cstdlib>

#include "platform/win32/utf16.h"

namespace brevant::platform {

std::string PortLockFolder() {
  if (const wchar_t* dir = ::_wgetenv(L"BREVANT_LOCK_DIR"); dir != nullptr && *dir != L'\0') {
    return Utf8FromWide(dir);
  }
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  // The system's path ends in a backslash, trimmed below because TakePortLock adds its own.
  std::string folder = n > 0 && n <= MAX_PATH ? Utf8FromWide(std::wstring_view(temp, n)) : ".";
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

PortLockResult TakePortLock(const std::string& key) {
  PortLockResult r;
  r.file = PortLockFolder() + "\\" + PortLockFileName(key);
  const HANDLE file = ::CreateFileW(WideFromUtf8(r.file).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    r.systemError = ::GetLastError();
    return r;
  }
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
    const DWORD error = ::GetLastError();
    r.status = error == ERROR_LOCK_VIOLATION ? PortLockStatus::kBusy : PortLockStatus::kFailed;
    // Busy is an ordinary answer, so it carries no error code.
    r.systemError = r.status == PortLockStatus::kBusy ? 0 : error;
    ::CloseHandle(file);
    return r;
  }
  r.status = PortLockStatus::kHeld;
  r.lock.handle_ = reinterpret_cast<std::intptr_t>(file);
  return r;
}

void PortLock::Release() {
  if (handle_ == kNone) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // and the lock with it
  handle_ = kNone;
}

}  // namespace brevant::platform
