#include "update/serial_counter.h"

#include <windows.h>

#include "platform/system_error.h"
#include "settings/utf8_path.h"

namespace brevant {
namespace {

std::string Why(const std::string& what, const std::string& path) {
  return "cannot " + what + " the serial file " + path + ": " +
         platform::SystemErrorText(GetLastError());
}

}  // namespace

SerialTake TakeSerialNumber(const std::string& path) {
  SerialTake r;
  const HANDLE h = CreateFileW(PathFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    r.error = Why("open", path);
    return r;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    r.error = Why("lock", path);
    CloseHandle(h);
    return r;
  }
  char buf[256];
  DWORD got = 0;
  const bool read = ReadFile(h, buf, sizeof buf, &got, nullptr) != 0;
  const auto current = read ? ParseSerialFileText(std::string(buf, got)) : std::nullopt;
  if (!current) {
    r.error = !read ? Why("read", path)
                    : "the serial file " + path + " holds no number (a decimal number is needed)";
  } else {
    const std::string next = std::to_string(*current + 1) + "\n";
    DWORD put = 0;
    LARGE_INTEGER zero{};
    const bool written =
        SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) &&
        WriteFile(h, next.data(), static_cast<DWORD>(next.size()), &put, nullptr) &&
        put == next.size() && SetEndOfFile(h) && FlushFileBuffers(h);
    if (written) {
      r.number = *current;
    } else {
      r.error = Why("write", path);
    }
  }
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(h);
  return r;
}

}  // namespace brevant
