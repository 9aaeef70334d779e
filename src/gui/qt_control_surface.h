#pragma once
// The control surface of the Qt window: plain widget code on the window's
// thread, where every call is made (the workers' events reach it through the
// window's queue) and has taken effect when it returns.

#include <optional>
#include <string>

#include "window/control_surface.h"

namespace brevant {

class MainForm;

class QtControlSurface final : public ControlSurface {
 public:
  explicit QtControlSurface(MainForm& form) : form_(form) {}
  QtControlSurface(const QtControlSurface&) = delete;
  QtControlSurface& operator=(const QtControlSurface&) = delete;

  MainForm& Form() const { return form_; }

  void SetStatusText(const std::string& text) override;
  // A plain store: the colour shows with the next text or paint.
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
  MainForm& form_;
};

}  // namespace brevant
