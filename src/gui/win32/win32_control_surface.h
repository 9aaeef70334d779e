#pragma once
// The control surface of the Win32 window. Every operation runs on the
// window's thread. A call made there first runs the calls still pending from
// workers, then runs in place. A worker's call that returns nothing is
// queued, in order, and the worker goes on at once: a posted kDrainMessage
// has the window's thread run it. A worker's call that returns a value is one
// synchronous message (kCallMessage, SendMessageW) that runs after everything
// queued before it; the window only asks those on its own thread.
//
// Close() drops the pending calls: a call already sent is answered at once
// without touching a control, and later calls return at once without queueing
// or sending anything. The window keeps answering sent messages while it
// waits for its workers to stop (Win32MainDialog::Destroy), so a worker
// blocked in a call that returns a value can always get through it. See the
// .cpp for the argument.

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "window/control_surface.h"

namespace brevant {

class Win32ControlSurface final : public ControlSurface {
 public:
  // Sent by a worker: a call that returns a value (lParam).
  static constexpr UINT kCallMessage = WM_APP + 1;
  // Posted for each call a worker queues: run what is pending.
  static constexpr UINT kDrainMessage = WM_APP + 2;

  Win32ControlSurface() = default;
  Win32ControlSurface(const Win32ControlSurface&) = delete;
  Win32ControlSurface& operator=(const Win32ControlSurface&) = delete;

  // The dialog whose controls the operations change; set on the window's
  // thread before any worker runs.
  void Attach(HWND dialog) {
    dialog_ = dialog;
    windowThread_ = ::GetWindowThreadProcessId(dialog, nullptr);
  }
  HWND Dialog() const { return dialog_; }

  // From now on no call touches a control: the pending calls are dropped
  // unrun, calls already sent return at once, later ones without queueing or
  // sending. GetControlText then returns "", PortText "", PortCount 0,
  // SelectedPort -1, ChooseFirmwareFile nullopt. Idempotent; any thread.
  void Close();
  bool IsClosed() const;

  // The dialog procedure's handling of kCallMessage: the calls queued before
  // it, then `call`.
  void RunCall(LPARAM call);
  // The dialog procedure's handling of kDrainMessage, and the start of every
  // call on the window's thread: runs the calls queued before it began,
  // oldest first, until none of them is left or the surface is closed.
  void Drain();

  // The status line's colour state (0 default, 1 red, 2 green). Window's
  // thread.
  int ColorState() const { return colorState_; }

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
  struct PendingCall {
    std::uint64_t ticket;  // in the order queued
    std::function<void()> run;
  };

  bool OnWindowThread() const { return ::GetCurrentThreadId() == windowThread_; }
  // A call that returns nothing: on the window's thread, runs the pending
  // calls and then `op`; from a worker, queues `op`, posts a drain and
  // returns at once. Nothing once the surface is closed.
  template <class Op>
  void RunOrQueue(Op op);
  // A call that returns a value: runs `op` on the window's thread after the
  // pending calls and returns its result, or `closedValue` once the surface
  // is closed. A worker waits for it.
  template <class R, class Op>
  R RunForResult(R closedValue, Op op);

  HWND Control(int id) const { return ::GetDlgItem(dialog_, id); }

  HWND dialog_ = nullptr;
  DWORD windowThread_ = 0;
  mutable std::mutex mutex_;
  // Guarded by mutex_: the calls queued by workers, oldest first, and the
  // closed flag.
  std::deque<PendingCall> pending_;
  std::uint64_t lastTicket_ = 0;
  bool closed_ = false;
  // Window's thread only.
  int colorState_ = 0;
  // A control that had the keyboard focus when it was disabled; it gets the
  // focus back when it is enabled again. Window's thread only.
  HWND focusOnEnable_ = nullptr;
};

}  // namespace brevant
