/*
 * Asks the terminal driver for the window size behind a stream and returns its columns.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/terminal/terminal_width.h"

namespace brevant::cli {

std::size_t TerminalColumns(std::FILE* out) {
  winsize size{};
  if (out == nullptr || ::ioctl(fileno(out), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace brevant::cli
