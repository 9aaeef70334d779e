#include <io.h>
#include <windows.h>

#include "cli/terminal/terminal_role.h"

namespace brevant::cli {

// A Windows console has no background jobs: a console is either there or
// not. A character device that is no console (NUL, a COM port) is none. A
// console's screen buffer is asked to act on the control sequences of the
// live display and of colour (its virtual terminal processing, Windows 10
// on); one that cannot counts as none, and gets plain lines.
TerminalRole RoleOf(int fd) {
  if (fd < 0 || !_isatty(fd)) return TerminalRole::kNone;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return TerminalRole::kNone;
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!GetConsoleScreenBufferInfo(handle, &screen)) return TerminalRole::kForeground;  // input
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
      SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return TerminalRole::kForeground;
  }
  return TerminalRole::kNone;
}

void KeepRunningInTheBackground() {}

}  // namespace brevant::cli
