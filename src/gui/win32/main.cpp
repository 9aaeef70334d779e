// The firmware updater's window on Windows.
#include <windows.h>

#include "gui/win32/brevant_app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  brevant::CBrevantApp app;
  app.InitInstance();
  return 0;
}
