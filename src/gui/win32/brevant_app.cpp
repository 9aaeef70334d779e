#include "gui/win32/brevant_app.h"

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>

#include "gui/win32/brevant_dlg.h"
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

bool CBrevantApp::InitInstance() {
  const HRESULT ole = ::OleInitialize(nullptr);  // its failure only costs the file dialog
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  {
    CBrevantDlg dlg;
    dlg.SetCmdLineFile(CommandLineFile());
    dlg.DoModal();
  }
  if (SUCCEEDED(ole)) ::OleUninitialize();
  return false;
}

}  // namespace brevant
