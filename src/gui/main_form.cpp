#include "gui/main_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <vector>

#include "gui/artwork.h"
#include "gui/control_names.h"
#include "gui/dialog_layout.h"
#include "gui/dialogs.h"
#include "gui/status_label.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

// The client area paints the logo at its natural size in device pixels at
// (kLogoX, kLogoY); the controls paint themselves.
class LogoArea : public QWidget {
 public:
  explicit LogoArea(QWidget* parent) : QWidget(parent), logo_(DrawLogo()) {}

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    // Position and image are both divided by the screen's ratio, so one logo pixel covers one
    // device pixel: at ratio 2 the logo is drawn at logical (8, 7), which is device pixel (16,
    // 14).
    const qreal ratio = devicePixelRatioF();
    QImage logo = logo_;
    logo.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(kLogoX / ratio, kLogoY / ratio), logo);
  }

 private:
  QImage logo_;
};

// Makes the widget for one spec, owned by parent, without placing it. *status is written only for
// a label with kStyleStatusLine; other specs leave it as it was.
QWidget* MakeControl(const ControlSpec& spec, QWidget* parent, StatusLabel** status) {
  const QString text = QString::fromUtf8(spec.text);
  switch (spec.kind) {
    case ControlKind::kPushButton: {
      auto* button = new QPushButton(text, parent);
      // An auto-default button becomes the default while it has the focus, so Enter presses the
      // focused button rather than the one marked in the table.
      button->setAutoDefault(true);
      button->setDefault((spec.style & kStyleDefault) != 0);
      return button;
    }
    case ControlKind::kGroupBox: {
      auto* group = new QGroupBox(text, parent);
      // The title sits on the frame's top line, at the box's top edge.
      group->setStyleSheet(QStringLiteral(
          "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
          "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
      return group;
    }
    case ControlKind::kProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      bar->setFocusPolicy(Qt::NoFocus);
      return bar;
    }
    case ControlKind::kDropList: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(false);
      combo->setInsertPolicy(QComboBox::NoInsert);
      return combo;
    }
    case ControlKind::kEdit: {
      auto* edit = new QLineEdit(text, parent);
      edit->setReadOnly((spec.style & kStyleReadOnly) != 0);
      return edit;
    }
    case ControlKind::kLabel: {
      QLabel* label = nullptr;
      if (spec.style & kStyleStatusLine) {
        *status = new StatusLabel(parent);
        (*status)->setFont(StatusFont());
        label = *status;
      } else {
        label = new QLabel(parent);
      }
      // The format is set before the text, so that text resembling markup is shown literally.
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setText(text);
      return label;
    }
  }
  // Reached only by a kind without a case above. BuildControls uses the result unchecked, so a new
  // ControlKind needs its own case.
  return nullptr;
}

}  // namespace

MainForm::MainForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      units_(DialogUnits::FromFont(DialogFont())) {
  setFont(DialogFont());
  setWindowTitle(QString::fromUtf8(kDialogCaption));
  setWindowIcon(MakeAppIcon());
  setSizeGripEnabled(false);

  menuBar_ = new QMenuBar(this);
  QMenu* about = menuBar_->addMenu(QStringLiteral("About"));
  aboutIsp_ = about->addAction(QStringLiteral("About ISP"));
  connect(aboutIsp_, &QAction::triggered, this, &MainForm::OnAboutIsp);

  // Must exist before BuildControls, which makes it the parent of each control.
  client_ = new LogoArea(this);
  BuildControls();

  // No layout manager is used: sizes come from the table's units, so base units of 6 by 13 give
  // 399 * 6 / 4 = 599 by 174 * 13 / 8 = 283 pixels. The menu bar's height is added on top, so the
  // table's y = 0 lies just below it.
  const int width = units_.ToPixelsX(kDialogWidthDu);
  const int height = units_.ToPixelsY(kDialogHeightDu);
  const int menuHeight = menuBar_->sizeHint().height();
  menuBar_->setGeometry(0, 0, width, menuHeight);
  client_->setGeometry(0, menuHeight, width, height);
  setFixedSize(width, menuHeight + height);
}

MainForm::~MainForm() = default;

void MainForm::BuildControls() {
  std::vector<QWidget*> tabOrder;
  std::vector<QWidget*> groups;
  for (const ControlSpec& spec : DialogControls()) {
    QWidget* control = MakeControl(spec, client_, &status_);
    control->setGeometry(units_.ToPixels(spec.x, spec.y, spec.w, spec.h));
    if (spec.style & kStyleDisabled) control->setEnabled(false);
    // Controls without an id stay out of the map, so Control(0) finds nothing.
    if (spec.id != 0) {
      const std::string name = AccessibleNameFor(spec, DialogControls());
      if (!name.empty()) control->setAccessibleName(QString::fromStdString(name));
      control->setObjectName(QString::fromLatin1(spec.name));
      control->setProperty("controlId", spec.id);
      controls_.insert(spec.id, control);
    }
    if (spec.style & kStyleTabStop) tabOrder.push_back(control);
    if (spec.kind == ControlKind::kGroupBox) groups.push_back(control);
  }
  // Group boxes only frame other controls: keep them beneath, so that they
  // never take a click meant for a control inside them.
  for (QWidget* group : groups) group->lower();
  // Links neighbours from front to back, as setTabOrder needs: for A, B, C it sets A to B, then B
  // to C.
  for (std::size_t i = 1; i < tabOrder.size(); ++i) {
    QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
  }
}

QWidget* MainForm::Control(int id) const {
  return controls_.value(id, nullptr);
}

void MainForm::EnableControl(int id, bool enable) {
  // An unknown id gives a null control, which SetEnabled ignores.
  focusKeeper_.SetEnabled(Control(id), enable);
}

void MainForm::RefreshFileSizeColor() {
  QWidget* field = Control(IDC_EDIT_FILE_SIZE);
  if (field == nullptr) return;
  // Without a query set, the image counts as not too big.
  const bool tooBig = imageTooBig_ && imageTooBig_();
  // The normal colour comes from the client area, because the field's own palette may still hold
  // the red of an earlier call. The disabled group is left alone, so a disabled field keeps its
  // usual look.
  const QPalette inherited = client_->palette();
  QPalette pal = field->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(group, QPalette::Text,
                 tooBig ? QColor(kStatusRed) : inherited.color(group, QPalette::Text));
  }
  field->setPalette(pal);
}

void MainForm::OnAboutIsp() {
  ShowMessageBox(this, QStringLiteral("About"), QString::fromUtf8(kAboutText));
}

void MainForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_ && !event->spontaneous()) {
    shown_ = true;
    emit FirstShown();
  }
}

void MainForm::closeEvent(QCloseEvent* event) {
  if (isVisible()) emit SystemCloseRequested();
  QDialog::closeEvent(event);
}

}  // namespace brevant
