#pragma once
// The main window: the form with its buttons bound to the commands of the
// controller that holds everything else, and its control surface. The buttons run the operator's
// commands, the first show starts the workers, and the title-bar close closes the port before the
// window goes; Escape closes the window without that.
//
// Teardown: the destructor shuts the surface down first (dropping the calls
// the workers have queued and releasing any worker waiting for an answer),
// then stops and joins the workers, and only then lets the surface and the
// widgets go, so no queued call ever reaches a destroyed control.

#include <memory>

#include "gui/main_form.h"
#include "window/controller.h"

namespace brevant {

class QtControlSurface;

class ControllerWindow : public MainForm {
  Q_OBJECT

 public:
  explicit ControllerWindow(ControllerOptions options = {}, QWidget* parent = nullptr);
  ~ControllerWindow() override;

  // Start-up before the window shows: the controller reads the remembered
  // firmware and loads it (an error box may come up before the window), and
  // the client size is traced. A command-line file (the options' FILE)
  // loads at the first show instead. Returns true.
  bool OnInitDialog();

  Controller& GetController() { return *controller_; }
  QtControlSurface& Surface() { return *surface_; }

 private:
  void OnShowWindow();

  std::unique_ptr<QtControlSurface> surface_;
  std::unique_ptr<Controller> controller_;
};

}  // namespace brevant
