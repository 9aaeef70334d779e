#pragma once
// The main window: the form with its buttons bound to the commands of the
// controller that holds everything else, and its control surface. The buttons run the operator's
// commands, the first show starts the workers, and the title-bar close closes the port before the
// window goes; Escape closes the window without that.
//
// The workers' events come to the window's thread through the controller's
// queue, which this window wakes with a queued invocation (QtWindowWake); the
// surface is then plain widget code on this thread.
//
// Teardown: the destructor stops and joins the workers (none of them waits on
// this thread, so the join needs no event loop) and closes the queue; only
// then go the wake, dropping the posts still on their way, the surface and
// the widgets. No event ever reaches a destroyed control.

#include <memory>

#include "gui/main_form.h"
#include "window/controller.h"

namespace brevant {

class QtControlSurface;
class QtWindowWake;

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
  std::unique_ptr<QtWindowWake> wake_;
  std::unique_ptr<Controller> controller_;
};

}  // namespace brevant
