#include "update/serial_counter.h"

#include <windows.h>

#include <cstdint>

#include "platform/locked_file.h"
#include "platform/system_error.h"
#include "settings/utf8_path.h"

namespace brevant {
namespace {

// Call it right after the failing call, before another system call replaces the last error.
std::string Why(const std::string& what, const std::string& path) {
  return "cannot " + what + " the serial file " + path + ": " +
         platform::SystemErrorText(GetLastError());
}

SerialTake Refused(SerialProblem problem, std::string why) {
  SerialTake r;
  r.problem = problem;
  r.error = std::move(why);
  return r;
}

}  // namespace

SerialTake TakeSerialNumber(const std::string& path, const SerialTakeOptions& options) {
  const HANDLE h = CreateFileW(PathFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Refused(SerialProblem::kUnusable, Why("open", path));
  // Its wait is bounded and can be cancelled (as the update log's lock is).
  platform::FileLockWait wait;
  wait.bound = options.lockWait;
  wait.cancelled = options.cancelled;
  platform::LockedFile file(reinterpret_cast<std::intptr_t>(h), wait);
  switch (file.Status()) {
    case platform::FileLockStatus::kHeld:
      break;
    case platform::FileLockStatus::kFailed:
      SetLastError(file.SystemError());
      return Refused(SerialProblem::kUnusable, Why("lock", path));
    case platform::FileLockStatus::kCancelled:
      return Refused(SerialProblem::kCancelled, "the wait for the serial file was interrupted");
    case platform::FileLockStatus::kBusy:
      return Refused(SerialProblem::kLockTimeout, SerialLockTimeoutText(path, options.lockWait));
  }
  char buf[kSerialFileMaxBytes + 1];
  DWORD got = 0;
  SerialTake result;
  if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
    result = Refused(SerialProblem::kUnusable, Why("read", path));
  } else {
    SerialDecision d = DecideSerial(path, std::string(buf, got), options);
    result = d.take;
    if (d.take.number) {
      DWORD put = 0;
      LARGE_INTEGER zero{};
      const bool written =
          SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) &&
          WriteFile(h, d.next.data(), static_cast<DWORD>(d.next.size()), &put, nullptr) &&
          put == d.next.size() && SetEndOfFile(h) && FlushFileBuffers(h);
      if (!written) result = Refused(SerialProblem::kUnusable, Why("write", path));
    }
  }
  return result;  // unlocked and closed with `file`
}

}  // namespace brevant
