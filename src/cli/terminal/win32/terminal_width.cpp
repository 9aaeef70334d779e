/*
 * Reads a stream's width from its console window, with 0 standing for no console.
 */
#include <io.h>
#include <windows.h>

#include "cli/terminal/terminal_width.h"

namespace brevant::cli {

std::size_t TerminalColumns(std::FILE* out) {
  if (out == nullptr) return 0;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace brevant::cli
