#pragma once
// The terminal this program runs in: its controlling terminal (/dev/tty) and
// the terminals of its standard input, output and error. Such a terminal is
// an operator's, never a device's port: a DFU frame written into it, and
// its echo, line editing and signals switched off, would leave the operator
// without a working terminal. POSIX only.

#include <sys/types.h>

namespace brevant::platform {

// True when the character device `rdev` is this process's own terminal.
bool IsOwnTerminal(dev_t rdev);

}  // namespace brevant::platform
