#pragma once
// The main window's form: a fixed-size dialog with the menu bar, the logo and
// every control of the layout table, reachable by control id. It knows
// nothing of the device; ControllerWindow binds its commands.
//
// Each control with an id has that id's name as its objectName and the id in
// its dynamic property "controlId".

#include <QDialog>
#include <QHash>
#include <functional>

#include "gui/dialog_layout.h"
#include "gui/dialog_units.h"
#include "gui/focus_keeper.h"

class QAction;
class QMenuBar;

namespace brevant {

class StatusLabel;

inline constexpr int kLogoX = 16;
inline constexpr int kLogoY = 14;

class MainForm : public QDialog {
  Q_OBJECT

 public:
  explicit MainForm(QWidget* parent = nullptr);
  ~MainForm() override;

  // The control with this id, or nullptr.
  QWidget* Control(int id) const;
  template <class T>
  T* ControlAs(int id) const {
    return qobject_cast<T*>(Control(id));
  }
  StatusLabel* Status() const { return status_; }
  // The area below the menu bar that holds the controls and the logo.
  QWidget* ClientArea() const { return client_; }
  QMenuBar* MenuBar() const { return menuBar_; }
  QAction* AboutIspAction() const { return aboutIsp_; }
  const DialogUnits& Units() const { return units_; }

  // Enables or disables the control with this id. A control that had the
  // keyboard focus when it was disabled gets it back when it is enabled
  // again, unless the operator moved the focus meanwhile.
  void EnableControl(int id, bool enable);

  // How the file-size field learns whether the image is too big.
  void SetImageTooBigQuery(std::function<bool()> query) { imageTooBig_ = std::move(query); }
  // Colours the file-size field's text: red while the image is too big.
  void RefreshFileSizeColor();

 signals:
  // The title-bar close (or Alt+F4, or Close in the window menu), before
  // the window closes. Escape closes the window without it.
  void SystemCloseRequested();
  // The first time the window is shown, before it is painted.
  void FirstShown();

 public slots:
  void OnAboutIsp();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();

  DialogUnits units_;
  QMenuBar* menuBar_ = nullptr;
  QAction* aboutIsp_ = nullptr;
  QWidget* client_ = nullptr;
  StatusLabel* status_ = nullptr;
  QHash<int, QWidget*> controls_;
  std::function<bool()> imageTooBig_;
  bool shown_ = false;
  FocusKeeper focusKeeper_{*this};
};

}  // namespace brevant
