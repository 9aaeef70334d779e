/*
 * Finds the folder of the running executable through /proc/self/exe and judges folders: whether
 * the process may write there, and whether the path looks like a system installation.
 */
#include "platform/program_dir.h"

#include <unistd.h>

#include <string>
#include <system_error>

namespace brevant::platform {

std::filesystem::path ProgramDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return {};
    // readlink cuts a long target silently, so a full buffer may hold only part of it: 256 bytes
    // filled means another try with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
  const std::filesystem::path program(buffer);
  if (!program.is_absolute()) return {};
  return program.parent_path();
}

bool DirectoryIsWritable(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool IsInstalledProgramFolder(const std::filesystem::path& dir) {
  const std::filesystem::path folder = dir.lexically_normal();
  // With a trailing slash the filename is empty: "/opt/x/bin/" yields "bin" through its parent.
  const std::string name = (folder.has_filename() ? folder : folder.parent_path()).filename();
  if (name == "bin" || name == "sbin") return true;
  const auto usr = std::filesystem::path("/usr");
  auto it = folder.begin();
  // Compared by whole components, so /usr/local matches and /usrx does not.
  for (const auto& part : usr) {
    if (it == folder.end() || *it != part) return false;
    ++it;
  }
  return true;
}

UserConfigConvention SystemUserConfigConvention() {
  return UserConfigConvention::kXdg;
}

}  // namespace brevant::platform
