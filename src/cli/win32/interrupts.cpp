#include "cli/interrupts.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <utility>

namespace brevant::cli {
namespace {

std::function<void(int)> g_handler;
std::atomic<int> g_handled{0};
std::atomic<int> handledMax{1};
std::atomic<bool> g_held{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
  const int code = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? 130 : 143;
  if (g_held.load() && (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)) return TRUE;
  if (g_handled.fetch_add(1) >= handledMax.load()) ::ExitProcess(static_cast<UINT>(code));
  if (g_handler) g_handler(code);
  // A console close ends the process when this handler returns: give the
  // run a moment to close the port and print its outcome.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    ::Sleep(3000);
  }
  return TRUE;
}

}  // namespace

void HandleSecondInterrupt() {
  handledMax.store(2);
}

void BeforeForcedExit(void (*)()) {}  // the console keeps no mode of ours

void WatchInterrupts(std::function<void(int exitCode)> onInterrupt) {
  g_handler = std::move(onInterrupt);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void HoldInterrupts() {
  g_held.store(true);
}

void IgnoreBrokenPipe() {
  // Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
}

}  // namespace brevant::cli
