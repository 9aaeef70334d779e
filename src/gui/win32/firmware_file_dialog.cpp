#include "gui/win32/firmware_file_dialog.h"

#include <commdlg.h>

#include <string_view>
#include <vector>

#include "gui/dialog_layout.h"
#include "platform/win32/utf16.h"

namespace brevant {

std::wstring FirmwareFilterList() {
  std::wstring list;
  for (const char* filter : kFirmwareFilters) {
    // "Description (patterns)": the patterns are the text in parentheses.
    const std::string_view text(filter);
    const auto open = text.rfind('(');
    const auto close = text.rfind(')');
    list += platform::WideFromUtf8(text);
    list += L'\0';
    list += platform::WideFromUtf8(text.substr(open + 1, close - open - 1));
    list += L'\0';
  }
  list += L'\0';
  return list;
}

DWORD FirmwareDialogFlags() {
  // OFN_NOCHANGEDIR: the choice leaves the process's working directory
  // alone, which the settings file may be found by.
  return OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_READONLY | OFN_NOCHANGEDIR;
}

std::optional<std::wstring> ChooseFirmwareFileDialog(HWND owner,
                                                     const std::wstring& initialFolder) {
  const std::wstring filters = FirmwareFilterList();
  const std::wstring defaultExtension = platform::WideFromUtf8(kFirmwareDefaultSuffix);
  // Room for a long path; starts with the initial file name.
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring initialName = platform::WideFromUtf8(kFirmwareInitialName);
  initialName.copy(file.data(), initialName.size());

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = initialFolder.empty() ? nullptr : initialFolder.c_str();
  ofn.lpstrDefExt = defaultExtension.c_str();
  ofn.Flags = FirmwareDialogFlags();
  if (!::GetOpenFileNameW(&ofn)) return std::nullopt;
  return std::wstring(file.data());
}

}  // namespace brevant
