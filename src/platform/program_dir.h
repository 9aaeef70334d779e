#pragma once
// Where the program file lives, and whether a directory takes new files.

#include <filesystem>

namespace brevant::platform {

// The directory of the running program file; empty when it cannot be
// determined.
std::filesystem::path ProgramDirectory();

// True when this process may create files in `dir`.
bool DirectoryIsWritable(const std::filesystem::path& dir);

}  // namespace brevant::platform
