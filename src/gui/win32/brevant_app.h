#pragma once
// The Win32 application: start-up of the process around one modal run of
// the main window.

#include <windows.h>

namespace brevant {

class CBrevantApp {
 public:
  // OLE for the window's thread (the file dialog needs it), the common
  // controls, the command line's file name (only traced), then the window,
  // run modally and destroyed. Returns false: the application ends when the
  // window has closed.
  bool InitInstance();
};

}  // namespace brevant
