#include "platform/own_terminal.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace brevant::platform {
namespace {

// The controlling terminal's device number from /proc/self/stat (field 7,
// tty_nr; 0 when there is none). The command name (field 2) may hold spaces
// and parentheses: the fields after it start after the last ')'.
dev_t ControllingTerminal() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long long ppid = 0, pgrp = 0, session = 0, ttyNr = 0;
  if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr)) return 0;
  // tty_nr packs the major number in bits 8-15 and the minor number in bits
  // 0-7 and 20-31.
  const auto nr = static_cast<unsigned long long>(ttyNr);
  return makedev((nr >> 8) & 0xFF, (nr & 0xFF) | ((nr >> 12) & 0xFFF00));
}

}  // namespace

bool IsOwnTerminal(dev_t rdev) {
  // /dev/tty itself (5, 0) always means the controlling terminal.
  if (rdev == makedev(5, 0)) return true;
  if (const dev_t own = ControllingTerminal(); own != 0 && own == rdev) return true;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::isatty(fd) == 1 && st.st_rdev == rdev) {
      return true;
    }
  }
  return false;
}

}  // namespace brevant::platform
