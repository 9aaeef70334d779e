#include "gui/qt_control_surface.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>

#include "gui/dialogs.h"
#include "gui/main_form.h"
#include "gui/status_label.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

QString ToQt(const std::string& text) {
  return QString::fromStdString(text);
}
std::string FromQt(const QString& text) {
  return text.toStdString();
}

}  // namespace

void QtControlSurface::SetStatusText(const std::string& text) {
  StatusLabel* status = form_.Status();
  status->setText(ToQt(text));
  // A new text always repaints, also when it equals the old one, so that
  // a colour state stored before it shows now.
  status->update();
}

void QtControlSurface::SetStatusColor(StatusColor color) {
  // A plain store, no repaint: the colour shows with the next text or paint.
  form_.Status()->SetColor(color);
}

void QtControlSurface::SetControlText(int id, const std::string& text) {
  const QString qtText = ToQt(text);
  QWidget* control = form_.Control(id);
  if (auto* status = qobject_cast<StatusLabel*>(control)) {
    status->setText(qtText);
    status->update();
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(qtText);
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(qtText);
    edit->setCursorPosition(0);  // show the text from its beginning
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(qtText);
  } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(qtText);
  }
  // The port list and the progress bar have no text of their own.
  if (id == IDC_EDIT_FILE_SIZE) form_.RefreshFileSizeColor();
}

std::string QtControlSurface::GetControlText(int id) {
  QWidget* control = form_.Control(id);
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return FromQt(button->text());
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return FromQt(edit->text());
  if (auto* label = qobject_cast<QLabel*>(control)) return FromQt(label->text());
  if (auto* group = qobject_cast<QGroupBox*>(control)) return FromQt(group->title());
  if (auto* combo = qobject_cast<QComboBox*>(control)) return FromQt(combo->currentText());
  return std::string();
}

void QtControlSurface::EnableControl(int id, bool enable) {
  form_.EnableControl(id, enable);
}

void QtControlSurface::SetProgressPos(int pos) {
  if (auto* bar = form_.ControlAs<QProgressBar>(IDC_PROGRESS)) {
    // Outside the range the bar sits at its nearer end.
    bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
  }
}

void QtControlSurface::AddPort(const std::string& name) {
  auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
  if (combo == nullptr) return;
  const QString entry = ToQt(name);
  // Sorted without regard to letter case, after equal entries.
  int at = 0;
  while (at < combo->count() &&
         QString::compare(combo->itemText(at), entry, Qt::CaseInsensitive) <= 0) {
    ++at;
  }
  const bool hadSelection = combo->currentIndex() >= 0;
  combo->insertItem(at, entry);
  // A list without selection keeps none until one is chosen.
  if (!hadSelection) combo->setCurrentIndex(-1);
}

int QtControlSurface::PortCount() {
  auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
  return combo != nullptr ? combo->count() : 0;
}

std::string QtControlSurface::PortText(int index) {
  auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
  if (combo == nullptr || index < 0 || index >= combo->count()) return std::string();
  return FromQt(combo->itemText(index));
}

void QtControlSurface::SelectPort(int index) {
  if (auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT)) {
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
  }
}

int QtControlSurface::SelectedPort() {
  auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
  return combo != nullptr ? combo->currentIndex() : -1;
}

void QtControlSurface::ShowError(const std::string& text) {
  ShowMessageBox(&form_, QStringLiteral("Error"), ToQt(text));
}

std::optional<std::string> QtControlSurface::ChooseFirmwareFile(const std::string& initialFolder) {
  const std::optional<QString> chosen = ChooseFirmwareFileDialog(&form_, ToQt(initialFolder));
  return chosen ? std::optional<std::string>(FromQt(*chosen)) : std::nullopt;
}

}  // namespace brevant
