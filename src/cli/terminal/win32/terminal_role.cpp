#include <io.h>

#include "cli/terminal/terminal_role.h"

namespace brevant::cli {

// A Windows console has no background jobs: a console is either there or not.
TerminalRole RoleOf(int fd) {
  return fd >= 0 && _isatty(fd) ? TerminalRole::kForeground : TerminalRole::kNone;
}

void KeepRunningInTheBackground() {}

}  // namespace brevant::cli
