#pragma once
// The width of the terminal a stream writes to, asked afresh on every call so
// that a resize is followed. One backend per system: posix/terminal_width.cpp
// (TIOCGWINSZ) and win32/terminal_width.cpp (the console's window).

#include <cstddef>
#include <cstdio>

namespace brevant::cli {

// The columns of the terminal behind `out`; 0 when it is none or does not say.
std::size_t TerminalColumns(std::FILE* out);

}  // namespace brevant::cli
