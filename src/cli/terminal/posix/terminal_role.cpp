#include <signal.h>
#include <unistd.h>

#include "cli/terminal/terminal_role.h"

namespace brevant::cli {

TerminalRole RoleOf(int fd) {
  if (fd < 0 || ::isatty(fd) != 1) return TerminalRole::kNone;
  // tcgetpgrp fails (ENOTTY) on a terminal that is not this process's
  // controlling terminal: no job control stops a process for using it.
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground < 0 || foreground == ::getpgrp()) return TerminalRole::kForeground;
  return TerminalRole::kBackground;
}

void KeepRunningInTheBackground() {
  // Ignored, SIGTTOU lets a write or tcsetattr go ahead, and SIGTTIN makes a
  // read fail with EIO, instead of stopping the whole process.
  ::signal(SIGTTOU, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
}

}  // namespace brevant::cli
