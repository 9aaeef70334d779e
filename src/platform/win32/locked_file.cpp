#include "platform/locked_file.h"

#include <windows.h>

namespace brevant::platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

LockedFile::Try LockedFile::TryLock(std::intptr_t handle, std::uint32_t& systemError) {
  OVERLAPPED whole{};
  if (::LockFileEx(AsHandle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole)) {
    return Try::kTaken;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Try::kHeldElsewhere;
  systemError = error;
  return Try::kFailed;
}

std::uint32_t LockedFile::CloseFile(std::intptr_t handle, bool held) {
  const HANDLE file = AsHandle(handle);
  if (held) {
    OVERLAPPED whole{};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  }
  return ::CloseHandle(file) ? 0 : ::GetLastError();
}

}  // namespace brevant::platform
