/*
 * Finds the folder of the running executable and answers two questions about a folder: whether
 * files can be created in it, and whether it lies under one of the system's program or Windows
 * folders. The first is settled by creating a file, the second purely by comparing path text with
 * environment variables.
 */
#include "platform/program_dir.h"

#include <windows.h>

#include <cwctype>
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
    // Sizes run 260, 520, 1040 and so on up to 33280, the last one tried.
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
  // CREATE_NEW fails on a name already taken, so the probe cannot overwrite an existing file.
  const HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

namespace {

std::wstring EnvironmentValue(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    // On a short buffer, n counts the terminator: a value of 300 characters gives 301, and the
    // next call returns 300, which fits.
    value.resize(n);
  }
}

// `dir` equals `root` or lies under it; Windows paths compare without case.
bool LiesUnder(const std::filesystem::path& dir, const std::filesystem::path& root) {
  auto it = dir.begin();
  for (const auto& part : root) {
    // A root ending in a separator yields an empty last part, which must not count as a mismatch.
    if (part.empty()) continue;
    if (it == dir.end()) return false;
    std::wstring a = it->native(), b = part.native();
    // Whole parts are compared, so "Program Files (x86)" does not pass as lying under "Program
    // Files".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const wchar_t ca = a[i] == L'/' ? L'\\' : a[i];
      const wchar_t cb = b[i] == L'/' ? L'\\' : b[i];
      if (std::towlower(ca) != std::towlower(cb)) return false;
    }
    ++it;
  }
  return true;
}

}  // namespace

bool IsInstalledProgramFolder(const std::filesystem::path& dir) {
  const std::filesystem::path folder = dir.lexically_normal();
  for (const wchar_t* name :
       {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"SystemRoot"}) {
    const std::wstring root = EnvironmentValue(name);
    if (root.empty()) continue;
    if (LiesUnder(folder, std::filesystem::path(root).lexically_normal())) return true;
  }
  return false;
}

UserConfigConvention SystemUserConfigConvention() {
  return UserConfigConvention::kAppData;
}

}  // namespace brevant::platform
