#include "platform/port_lock.h"

#include <windows.h>

#include <cstdlib>

#include "platform/locked_file.h"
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
  // Never waited for: a second run on the port is refused at start.
  LockedFile lock(reinterpret_cast<std::intptr_t>(file), {});
  if (!lock.Held()) {
    r.status =
        lock.Status() == FileLockStatus::kBusy ? PortLockStatus::kBusy : PortLockStatus::kFailed;
    r.systemError = lock.SystemError();
    return r;
  }
  r.status = PortLockStatus::kHeld;
  r.lock.handle_ = lock.Release();
  return r;
}

void PortLock::Release() {
  if (handle_ == kNone) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // and the lock with it
  handle_ = kNone;
}

}  // namespace brevant::platform
