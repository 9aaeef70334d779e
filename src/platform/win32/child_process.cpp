// A program run with its arguments and a bound, on Windows (child_process.h):
// CreateProcessW with a command line the C runtime splits back into the same
// arguments, waited for beside the cancel's event.

#include "platform/child_process.h"

#include <windows.h>

#include "platform/system_error.h"
#include "platform/win32/utf16.h"

namespace brevant::platform {

struct ChildCancel::Impl {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

ChildCancel::ChildCancel() : impl_(std::make_unique<Impl>()) {}

ChildCancel::~ChildCancel() {
  if (impl_->event) ::CloseHandle(impl_->event);
}

void ChildCancel::Cancel() {
  if (impl_->event) ::SetEvent(impl_->event);
}

namespace {

// What a process ended at the bound exits with, as timeout(1) says it.
constexpr UINT kEndedCode = 124;

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds /*grace*/, ChildCancel& cancel) {
  ChildResult result;
  if (argv.empty()) {
    result.problem = "no program to run";
    return result;
  }
  std::vector<std::wstring> wide;
  for (const std::string& a : argv) wide.push_back(WideFromUtf8(a));
  std::wstring line = WindowsCommandLine(wide);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = err;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  const DWORD startError = ::GetLastError();
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!started) {
    result.problem = argv[0] + ": " + SystemErrorText(startError);
    return result;
  }
  ::CloseHandle(pi.hThread);
  HANDLE waits[2] = {pi.hProcess, cancel.Handle().event};
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  const DWORD woke =
      ::WaitForMultipleObjects(cancel.Handle().event ? 2 : 1, waits, FALSE,
                               ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms));
  if (woke != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, kEndedCode);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    result.end = woke == WAIT_OBJECT_0 + 1 ? ChildEnd::kCancelled : ChildEnd::kTimedOut;
  } else {
    result.end = ChildEnd::kExited;
  }
  DWORD code = kEndedCode;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  result.code = static_cast<int>(code);
  return result;
}

}  // namespace brevant::platform
