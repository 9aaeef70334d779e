#include "platform/program_dir.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace brevant::platform {

std::filesystem::path ProgramDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (n == 0) return {};
    if (n < size) {
      buffer.resize(n);
      break;
    }
    // The name was cut to fit: try again with a larger buffer.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
  const std::filesystem::path program(buffer);
  if (!program.has_parent_path()) return {};
  return program.parent_path();
}

bool DirectoryIsWritable(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  // Access rights on Windows are best learned by trying: create a probe
  // file that the system deletes when its handle closes.
  const std::wstring name = L"brevant-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::GetTickCount64()) + L".tmp";
  const std::filesystem::path probe = dir / name;
  const HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

}  // namespace brevant::platform
