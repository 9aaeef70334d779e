#pragma once
// The control surface of the Win32 window: plain widget code on the window's
// thread, where every call is made (the workers' events reach it through the
// window's queue) and has taken effect when it returns.

#include <windows.h>

#include <optional>
#include <string>

#include "window/control_surface.h"

namespace brevant {

class Win32ControlSurface final : public ControlSurface {
 public:
  Win32ControlSurface() = default;
  Win32ControlSurface(const Win32ControlSurface&) = delete;
  Win32ControlSurface& operator=(const Win32ControlSurface&) = delete;

  // The dialog whose controls the operations change; set before the first
  // call.
  void Attach(HWND dialog) { dialog_ = dialog; }
  HWND Dialog() const { return dialog_; }

  // The status line's colour, which the dialog paints its text with.
  StatusColor Color() const { return color_; }

  void SetStatusText(const std::string& text) override;
  void SetStatusColor(StatusColor color) override;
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
  HWND Control(int id) const { return ::GetDlgItem(dialog_, id); }

  HWND dialog_ = nullptr;
  StatusColor color_ = StatusColor::kDefault;
  // A control that had the keyboard focus when it was disabled; it gets the
  // focus back when it is enabled again.
  HWND focusOnEnable_ = nullptr;
};

}  // namespace brevant
