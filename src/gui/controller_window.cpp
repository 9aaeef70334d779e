/*
 * Joins the form's widgets to a Controller. Button clicks, the first show and the title-bar close
 * become controller calls, while the controller's wake function posts back to this window, where
 * RunQueuedEvents handles what was queued. The controller is built last because it takes the
 * surface and the wake.
 */
#include "gui/controller_window.h"

#include <QPushButton>
#include <string>

#include "gui/qt_control_surface.h"
#include "gui/qt_window_wake.h"
#include "trace/trace.h"
#include "window/control_ids.h"

namespace brevant {

// The wake's callback names controller_ before it exists; that works because the pointer is read
// only when the callback runs.
ControllerWindow::ControllerWindow(ControllerOptions options, QWidget* parent)
    : MainForm(parent),
      surface_(std::make_unique<QtControlSurface>(*this)),
      wake_(std::make_unique<QtWindowWake>([this] { controller_->RunQueuedEvents(); })),
      controller_(std::make_unique<Controller>(
          *surface_, [wake = wake_.get()] { return wake->Post(); }, std::move(options))) {
  SetImageTooBigQuery([this] { return controller_->ImageTooBig(); });

  auto bind = [this](int id, void (Controller::*command)()) {
    auto* button = ControlAs<QPushButton>(id);
    connect(button, &QPushButton::clicked, this,
            [this, command] { (controller_.get()->*command)(); });
  };
  bind(IDC_BTN_OPEN_PORT, &Controller::OnOpenPort);
  bind(IDC_BTN_SW_CONNECT, &Controller::OnSwConnect);
  bind(IDC_BTN_START, &Controller::OnStart);
  bind(IDC_BTN_OPEN_FW, &Controller::OnOpenFirmware);

  connect(this, &MainForm::FirstShown, this, &ControllerWindow::OnShowWindow);
  connect(this, &MainForm::SystemCloseRequested, this, [this] { controller_->ClosePort(); });
}

ControllerWindow::~ControllerWindow() {
  // Shutdown comes first because the controller's post function holds a bare pointer to the wake.
  // The wake goes before the controller its callback uses, and the surface last, since the
  // controller was given a reference to it.
  controller_->Shutdown();
  wake_.reset();
  controller_.reset();
  surface_.reset();
}

bool ControllerWindow::OnInitDialog() {
  controller_->LoadRememberedFirmware();
  const QSize client = ClientArea()->size();
  TraceLine("width:" + std::to_string(client.width()) +
            " height:" + std::to_string(client.height()));
  return true;
}

void ControllerWindow::OnShowWindow() {
  controller_->ShowFirstTime();
}

}  // namespace brevant
