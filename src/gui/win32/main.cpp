// The firmware updater's window on Windows.
#include <windows.h>

#include "gui/win32/win32_application.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  brevant::Win32Application app;
  app.RunMainWindow();
  return 0;
}
