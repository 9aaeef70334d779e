/*
 * Turns the command line's first argument into the controller's options and runs the main window
 * once, with OLE and the common controls set up around it.
 */
#include "gui/win32/win32_application.h"

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>

#include "gui/win32/win32_main_dialog.h"
#include "platform/win32/utf16.h"

namespace brevant {

ControllerOptions WindowOptionsFromCommandLine(const wchar_t* commandLine) {
  ControllerOptions options;
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(commandLine, &count);
  if (args == nullptr) return options;
  if (count > 1) options.firmwareFile = platform::Utf8FromWide(args[1]);
  ::LocalFree(args);
  return options;
}

void Win32Application::RunMainWindow() {
  const HRESULT ole = ::OleInitialize(nullptr);  // its failure only costs the file dialog
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  {
    // The inner block destroys the dialog before OleUninitialize runs.
    Win32MainDialog dlg(WindowOptionsFromCommandLine(::GetCommandLineW()));
    dlg.DoModal();
  }
  // S_FALSE, for OLE already initialised on this thread, also counts as success and needs its
  // matching OleUninitialize.
  if (SUCCEEDED(ole)) ::OleUninitialize();
}

}  // namespace brevant
