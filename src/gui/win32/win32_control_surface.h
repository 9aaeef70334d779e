#pragma once
// The control surface of the Win32 window. Each control operation is one
// synchronous message to the dialog (SendMessageW): from the window's thread
// it runs at once, from a worker the system hands it to the window's thread
// and the worker waits until it has been handled, so every call has taken
// effect when it returns.
//
// Close() releases the workers before the window stops them: a call already
// sent is answered at once without touching a control, and later calls return
// at once without sending anything. The window keeps answering sent messages
// while it waits for its workers to stop (Win32MainDialog::Destroy), so a worker
// blocked in a call can always get through it. See the .cpp for the argument.

#include <windows.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "window/control_surface.h"

namespace brevant {

class Win32ControlSurface final : public ControlSurface {
 public:
  // The message that carries a control operation to the window's thread.
  static constexpr UINT kCallMessage = WM_APP + 1;

  Win32ControlSurface() = default;
  Win32ControlSurface(const Win32ControlSurface&) = delete;
  Win32ControlSurface& operator=(const Win32ControlSurface&) = delete;

  // The dialog whose controls the operations change; set on the window's
  // thread before any worker runs.
  void Attach(HWND dialog) { dialog_ = dialog; }
  HWND Dialog() const { return dialog_; }

  // From now on no call touches a control: calls already sent return at
  // once, later ones without sending. GetControlText then returns "",
  // PortText "", PortCount 0, SelectedPort -1, ChooseFirmwareFile nullopt.
  // Idempotent; any thread.
  void Close() { closed_.store(true); }
  bool IsClosed() const { return closed_.load(); }

  // The dialog procedure's handling of kCallMessage.
  void RunCall(LPARAM call);

  // The status line's colour state (0 default, 1 red, 2 green).
  int ColorState() const { return colorState_.load(std::memory_order_relaxed); }

  void SetStatusText(const std::string& text) override;
  void SetStatusColor(int state) override;
  void SetControlText(int id, const std::string& text) override;
  std::string GetControlText(int id) override;
  void EnableControl(int id, bool enable) override;
  void SetProgressPos(int pos) override;

  void AddPort(const std::string& name) override;
  int PortCount() override;
  std::string PortText(int index) override;
  void SelectPort(int index) override;
  int SelectedPort() override;

  void ShowError(const std::string& text) override;
  std::optional<std::string> ChooseFirmwareFile(const std::string& initialFolder) override;

 private:
  // Runs `op` on the window's thread and returns its result, or
  // `closedValue` once the surface is closed.
  template <class R, class Op>
  R Run(R closedValue, Op op);

  HWND Control(int id) const { return ::GetDlgItem(dialog_, id); }

  HWND dialog_ = nullptr;
  std::atomic<bool> closed_{false};
  std::atomic<int> colorState_{0};
  // A control that had the keyboard focus when it was disabled; it gets the
  // focus back when it is enabled again. Window's thread only.
  HWND focusOnEnable_ = nullptr;
};

}  // namespace brevant
