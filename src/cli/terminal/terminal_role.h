#pragma once
// What the command line may do with the terminal it was started on. One
// backend per system: posix/terminal_role.cpp, win32/terminal_role.cpp.
//
// A process of a background job (a station started with `&`) that changes
// the modes of its controlling terminal, or reads from it, is stopped by the
// system (SIGTTOU, SIGTTIN) until someone brings it to the foreground. So
// the live display (cursor movement), colour and the operator's keys are
// only for a foreground process; in the background a station keeps off the
// terminal it shares.

#include <cstdio>

namespace brevant::cli {

enum class TerminalRole {
  kNone,        // not a terminal: a file, a pipe, /dev/null
  kForeground,  // a terminal whose foreground this process is, or one that
                // is not its controlling terminal (no job control applies)
  kBackground,  // its controlling terminal, held by another process group
};

// The role of the terminal (if any) behind `fd`.
TerminalRole RoleOf(int fd);
inline TerminalRole RoleOf(std::FILE* stream) {
  return stream == nullptr ? TerminalRole::kNone : RoleOf(fileno(stream));
}

// Whether lines for a person may be coloured: on a terminal, unless the
// environment's NO_COLOR is set to anything but the empty text.
bool ColourWanted(TerminalRole role);

// From now on a background process is never stopped by its terminal: a write
// or a mode change that would stop it goes ahead or fails, and a read fails.
// For a long-running command that must not hang in the background.
void KeepRunningInTheBackground();

}  // namespace brevant::cli
