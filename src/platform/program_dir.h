#pragma once
// Where the program file lives, whether a directory takes new files, and
// whether a program there is installed into the system's own folders, and
// where this system keeps per-user settings. Backends: posix/program_dir.cpp
// (/proc/self/exe); win32/program_dir.cpp (GetModuleFileNameW).

#include <filesystem>

namespace brevant::platform {

// The directory of the running program file; empty when it cannot be
// determined.
std::filesystem::path ProgramDirectory();

// True when this process may create files in `dir`.
bool DirectoryIsWritable(const std::filesystem::path& dir);

// True when `dir` is a folder that programs are installed into rather than
// a folder of the program's own, so that nothing may be written beside the
// program whoever runs it. POSIX: a `bin` or `sbin` folder of any
// installation prefix (/usr/bin, /usr/local/bin, ~/.local/bin) or anything
// under /usr. Windows: anything under Program Files or the Windows folder.
// A build tree or an unpacked archive is a folder of its own.
bool IsInstalledProgramFolder(const std::filesystem::path& dir);

// Where this system keeps per-user settings: $XDG_CONFIG_HOME (POSIX), or
// %APPDATA% (Windows).
enum class UserConfigConvention { kXdg, kAppData };
UserConfigConvention SystemUserConfigConvention();

}  // namespace brevant::platform
