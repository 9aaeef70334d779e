#pragma once
// Drives the Win32 window in the test's own process, as an operator would,
// through messages: button clicks, keys through the dialog manager, and the
// colour the status line is painted in.

#include <windows.h>

#include <functional>
#include <string>

#include "gui/win32/win32_main_dialog.h"

namespace brevant::test {

class WindowDriver {
 public:
  explicit WindowDriver(Win32MainDialog& dlg);
  WindowDriver(const WindowDriver&) = delete;
  WindowDriver& operator=(const WindowDriver&) = delete;

  HWND Dialog() const { return dlg_.Handle(); }
  HWND Control(int id) const { return ::GetDlgItem(dlg_.Handle(), id); }
  std::string Text(int id) const;
  bool Enabled(int id) const { return ::IsWindowEnabled(Control(id)) != FALSE; }
  int Progress() const;
  // The text colour the status line (or another control) is painted with.
  COLORREF PaintColor(int id) const;
  int FocusId() const;

  // A mouse click on a button, as BM_CLICK makes it.
  void Click(int id);
  // A key pressed and released on the control with the focus, through the
  // window's message loop (and so through the dialog manager); with `alt`,
  // while Alt is held.
  void PressKey(UINT key, bool alt = false);

  // Runs the window's message loop until `done` holds; it is asked after
  // every message, the drain messages that bring the workers' events
  // included.
  // False when `limitMs` passes first or the window ends.
  bool WaitUntil(const std::function<bool()>& done, int limitMs = 30000);

 private:
  Win32MainDialog& dlg_;
};

// Writes the pixels of the window as it is on the screen to a 24-bit BMP.
bool CaptureWindow(HWND window, const std::string& bmpPath);

}  // namespace brevant::test
