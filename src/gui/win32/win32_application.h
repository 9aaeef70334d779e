#pragma once
// The Win32 application: start-up of the process around one modal run of
// the main window.

#include <windows.h>

#include "window/controller.h"

namespace brevant {

// The controller's options from the program's command line as the system
// gives it (GetCommandLineW): its first argument after the program's name is
// the FILE, which the window opens as Open F/W would.
ControllerOptions WindowOptionsFromCommandLine(const wchar_t* commandLine);

class Win32Application {
 public:
  // OLE for the window's thread (the file dialog needs it), the common
  // controls, then the window with the command line's file, run modally and
  // destroyed. Returns once the window has closed.
  void RunMainWindow();
};

}  // namespace brevant
