#pragma once
// The Win32 application: start-up of the process around one modal run of
// the main window.

#include <windows.h>

namespace brevant {

class Win32Application {
 public:
  // OLE for the window's thread (the file dialog needs it), the common
  // controls, the command line's file name (only traced), then the window,
  // run modally and destroyed. Returns once the window has closed.
  void RunMainWindow();
};

}  // namespace brevant
