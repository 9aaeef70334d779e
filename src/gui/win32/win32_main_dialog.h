#pragma once
// The Win32 main window: the dialog IDD_MAIN, its control surface and the
// controller that holds everything else. The dialog manager gives the
// keyboard (Tab through the controls in template order, Enter on the default
// button, Escape to close); the buttons run the operator's commands, the
// first show starts the workers, and the system close command (close box,
// Alt+F4) closes the port before the window ends; Escape ends it without.
//
// The workers' events come to the window's thread through the controller's
// queue, which this window wakes with a posted kDrainMessage; the surface is
// then plain widget code on this thread.
//
// Teardown (Destroy): the workers are stopped and joined on the window's
// thread (none of them waits on it: a wake only posts) and the queue is
// closed; only then is the window destroyed. No worker ever posts to a
// destroyed window, and no event reaches a destroyed control.

#include <windows.h>

#include <functional>
#include <memory>

#include "window/controller.h"

namespace brevant {

class Win32ControlSurface;

class Win32MainDialog {
 public:
  // Posted by the window queue's wake: the window's thread renders the
  // queued events.
  static constexpr UINT kDrainMessage = WM_APP + 2;

  explicit Win32MainDialog(ControllerOptions options = {});
  ~Win32MainDialog();  // Destroy()
  Win32MainDialog(const Win32MainDialog&) = delete;
  Win32MainDialog& operator=(const Win32MainDialog&) = delete;

  // Makes the window from IDD_MAIN in this program's resources, hidden, and
  // runs OnInitDialog (an error box may come up before the window shows).
  // False when the window could not be made.
  bool Create();
  // Shows the window (ShowWindow's `command`); the first show runs the
  // first-show sequence.
  void Show(int command = SW_SHOW);
  // The message loop, with the dialog manager's keys: runs until the window
  // has ended (true), or until `stop`, asked after every message, holds
  // (false).
  bool RunMessageLoop(const std::function<bool()>& stop = {});
  // Create, Show as the program was started (SW_SHOWDEFAULT),
  // RunMessageLoop, Destroy.
  void DoModal();
  // Stops the workers and destroys the window; idempotent.
  void Destroy();

  HWND Handle() const { return window_; }
  bool Ended() const { return ended_; }
  Controller& GetController() { return *controller_; }
  Win32ControlSurface& Surface() { return *surface_; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  bool OnInitDialog();
  void OnShowWindow();
  void OnPaint();
  HBRUSH OnCtlColor(UINT message, HDC dc, HWND control);
  void OnCommand(int id, int code);
  void OnAboutIsp();
  // Ends the message loop (Escape, or the close after the system close).
  void End();
  // Any thread: has the window's thread render the queued events; whether
  // the message was posted.
  bool Wake() const;

  std::unique_ptr<Win32ControlSurface> surface_;
  std::unique_ptr<Controller> controller_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HFONT statusFont_ = nullptr;
  bool shown_ = false;
  bool ended_ = false;
};

}  // namespace brevant
