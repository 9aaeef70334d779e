// Why the cross-thread calls cannot deadlock, and why no call touches a
// destroyed object:
//
// - The window's thread never waits for a worker. A call made on the window's
//   thread runs in place. The only wait of the window's thread is the join of
//   the workers at shutdown, and that comes after Shutdown(), which releases
//   every worker waiting here and makes every later call return at once; so a
//   worker being joined is never stuck in this surface.
// - A worker's call posts one function to the window's thread and waits on the
//   shared condition variable until either that function has run (its result
//   is stored in the call's record) or the surface is closed. Both events are
//   signalled under the one mutex, so the wake-up cannot be lost.
// - The mutex is held only for a flag test, a result store or the post itself;
//   it is never held while a control is changed or a dialog runs, and the
//   window's thread takes it only for such short steps.
// - Posting happens under the mutex after checking the closed flag, and the
//   flag is set under the same mutex, so no worker posts to the delivery
//   object once Shutdown() has returned; the object is destroyed on the
//   window's thread after that, which also drops any function still queued.
//   A queued function that does run after Shutdown() finds the flag set and
//   does nothing.
//
// A worker therefore waits at most until the window's thread reaches its
// event loop again, or until Shutdown(). It waits with no time limit: a
// control change that silently did not happen would be worse than a late one.

#include "gui/qt_control_surface.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "gui/dialogs.h"
#include "gui/main_form.h"
#include "gui/status_label.h"
#include "window/control_ids.h"

namespace brevant {

struct QtControlSurface::State {
  std::mutex mutex;
  std::condition_variable done;
  bool closed = false;
};

namespace {

template <class R>
struct PendingCall {
  std::optional<R> result;  // set on the window's thread; guarded by State::mutex
};

QString ToQt(const std::string& text) {
  return QString::fromStdString(text);
}
std::string FromQt(const QString& text) {
  return text.toStdString();
}

}  // namespace

QtControlSurface::QtControlSurface(MainForm& form)
    : form_(form), state_(std::make_shared<State>()), context_(std::make_unique<QObject>()) {}

QtControlSurface::~QtControlSurface() {
  Shutdown();
  context_.reset();
}

void QtControlSurface::Shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->done.notify_all();
}

bool QtControlSurface::IsShutDown() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

bool QtControlSurface::OnWindowThread() const {
  return QThread::currentThread() == context_->thread();
}

template <class R, class Op>
R QtControlSurface::Run(R closedValue, Op op) {
  if (OnWindowThread()) {
    if (IsShutDown()) return closedValue;
    return op();
  }

  auto call = std::make_shared<PendingCall<R>>();
  std::shared_ptr<State> state = state_;
  std::unique_lock lock(state->mutex);
  if (state->closed) return closedValue;
  QMetaObject::invokeMethod(
      context_.get(),
      [state, call, op = std::move(op)]() mutable {
        {
          std::lock_guard guard(state->mutex);
          if (state->closed) return;
        }
        R result = op();
        {
          std::lock_guard guard(state->mutex);
          call->result = std::move(result);
        }
        state->done.notify_all();
      },
      Qt::QueuedConnection);
  state->done.wait(lock, [&] { return call->result.has_value() || state->closed; });
  if (call->result.has_value()) return std::move(*call->result);
  return closedValue;
}

void QtControlSurface::SetStatusText(const std::string& text) {
  Run(false, [this, text = ToQt(text)] {
    StatusLabel* status = form_.Status();
    status->setText(text);
    // A new text always repaints, also when it equals the old one, so that
    // a colour state stored before it shows now.
    status->update();
    return true;
  });
}

void QtControlSurface::SetStatusColor(int state) {
  // A plain store, no repaint: the colour shows with the next text or paint.
  // Under the mutex only so that the label cannot go away meanwhile.
  std::lock_guard lock(state_->mutex);
  if (!state_->closed) form_.Status()->SetColorState(state);
}

void QtControlSurface::SetControlText(int id, const std::string& text) {
  Run(false, [this, id, text = ToQt(text)] {
    QWidget* control = form_.Control(id);
    if (auto* status = qobject_cast<StatusLabel*>(control)) {
      status->setText(text);
      status->update();
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      button->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      edit->setText(text);
      edit->setCursorPosition(0);  // show the text from its beginning
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
      label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
      group->setTitle(text);
    }
    // The port list and the progress bar have no text of their own.
    if (id == IDC_EDIT_FILE_SIZE) form_.RefreshFileSizeColor();
    return true;
  });
}

std::string QtControlSurface::GetControlText(int id) {
  return Run(std::string(), [this, id] {
    QWidget* control = form_.Control(id);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return FromQt(button->text());
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return FromQt(edit->text());
    if (auto* label = qobject_cast<QLabel*>(control)) return FromQt(label->text());
    if (auto* group = qobject_cast<QGroupBox*>(control)) return FromQt(group->title());
    if (auto* combo = qobject_cast<QComboBox*>(control)) return FromQt(combo->currentText());
    return std::string();
  });
}

void QtControlSurface::EnableControl(int id, bool enable) {
  Run(false, [this, id, enable] {
    form_.EnableControl(id, enable);
    return true;
  });
}

void QtControlSurface::SetProgressPos(int pos) {
  Run(false, [this, pos] {
    if (auto* bar = form_.ControlAs<QProgressBar>(IDC_PROGRESS)) {
      // Outside the range the bar sits at its nearer end.
      bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
    }
    return true;
  });
}

void QtControlSurface::AddPort(const std::string& name) {
  Run(false, [this, name = ToQt(name)] {
    auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
    if (combo == nullptr) return true;
    // Sorted without regard to letter case, after equal entries.
    int at = 0;
    while (at < combo->count() &&
           QString::compare(combo->itemText(at), name, Qt::CaseInsensitive) <= 0) {
      ++at;
    }
    const bool hadSelection = combo->currentIndex() >= 0;
    combo->insertItem(at, name);
    // A list without selection keeps none until one is chosen.
    if (!hadSelection) combo->setCurrentIndex(-1);
    return true;
  });
}

int QtControlSurface::PortCount() {
  return Run(0, [this] {
    auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
    return combo != nullptr ? combo->count() : 0;
  });
}

std::string QtControlSurface::PortText(int index) {
  return Run(std::string(), [this, index] {
    auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
    if (combo == nullptr || index < 0 || index >= combo->count()) return std::string();
    return FromQt(combo->itemText(index));
  });
}

void QtControlSurface::SelectPort(int index) {
  Run(false, [this, index] {
    if (auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT)) {
      combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
    return true;
  });
}

int QtControlSurface::SelectedPort() {
  return Run(-1, [this] {
    auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
    return combo != nullptr ? combo->currentIndex() : -1;
  });
}

void QtControlSurface::ShowError(const std::string& text) {
  Run(false, [this, text = ToQt(text)] {
    ShowMessageBox(&form_, QStringLiteral("Error"), text);
    return true;
  });
}

std::optional<std::string> QtControlSurface::ChooseFirmwareFile(const std::string& initialFolder) {
  return Run(std::optional<std::string>(), [this, folder = ToQt(initialFolder)] {
    const std::optional<QString> chosen = ChooseFirmwareFileDialog(&form_, folder);
    return chosen ? std::optional<std::string>(FromQt(*chosen)) : std::nullopt;
  });
}

}  // namespace brevant
