#include "gui/win32/win32_application.h"

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>

#include "gui/win32/win32_main_dialog.h"
#include "platform/win32/utf16.h"

namespace brevant {
namespace {

// The first argument after the program name, or "" when there is none.
std::string CommandLineFile() {
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr) return {};
  std::string file = count > 1 ? platform::Utf8FromWide(args[1]) : std::string();
  ::LocalFree(args);
  return file;
}

}  // namespace

void Win32Application::RunMainWindow() {
  const HRESULT ole = ::OleInitialize(nullptr);  // its failure only costs the file dialog
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  {
    Win32MainDialog dlg;
    dlg.SetCmdLineFile(CommandLineFile());
    dlg.DoModal();
  }
  if (SUCCEEDED(ole)) ::OleUninitialize();
}

}  // namespace brevant
