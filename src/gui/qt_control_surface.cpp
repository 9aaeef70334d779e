// Why a worker never waits on the window's thread for a call that returns
// nothing, why every call runs in the order it was made, and why no call
// touches a destroyed control:
//
// - The surface owns one FIFO of pending calls, guarded by one mutex. A
//   worker's call that returns nothing appends itself and returns; the only
//   thing it can wait for is that mutex, and the mutex is held only to push,
//   pop or clear the FIFO, test or set a flag, post a drain or store a
//   result: never while a control changes or a dialog runs.
// - Only the window's thread takes calls out of the FIFO, one at a time from
//   its front (Drain). A drain runs the calls queued before it began and no
//   later ones, so that workers that keep queueing cannot hold the window's
//   thread in one drain. The window's thread drains when a posted drain
//   reaches its event loop, and at every call made on it: such a call first
//   runs everything queued before it, then runs in place. So the calls of
//   one worker run in the order it made them, the calls of several workers
//   in the order they got the mutex, and a call made on the window's thread
//   after everything queued before it: an older worker update never lands on
//   top of a newer window-thread change.
// - Every queued call posts one drain behind it (a queued invokeMethod on the
//   context object). A drain is taken off Qt's queue only when it runs, and
//   it then runs at least the oldest pending call; so at any time at least
//   as many drains are on their way as calls are pending, and no call waits
//   without a drain coming for it. A call that runs a modal box (ShowError,
//   the file dialog) turns a nested event loop, which delivers those drains:
//   the calls behind it run while the box is up, still one at a time from
//   the front, so they start in order. The window's thread posts nothing.
// - The status colour is queued with the texts. Stored at once, a worker's
//   colour would paint the text still on screen, which belongs to an earlier
//   state, for as long as its own text waits in the FIFO (an error box up,
//   say); queued, the label takes colours and texts in the order the
//   renderer gave them.
// - A call that returns a value (GetControlText, PortCount, PortText,
//   SelectedPort, ChooseFirmwareFile) runs in place on the window's thread,
//   after a drain. From a worker (the window makes none) it is queued like
//   the others and the worker waits on the condition variable until the
//   window's thread has run it or the surface is shut down; both are
//   signalled under the mutex, so the wake-up cannot be lost. The window's
//   thread never waits for a worker except in the join at shutdown, which
//   comes after Shutdown() has released every such wait: no deadlock.
// - Shutdown() sets the closed flag and empties the FIFO under the mutex,
//   then wakes every waiting worker. A call made later finds the flag and
//   returns its closed value without queueing; a drain that still arrives
//   finds the flag and runs nothing. So nothing pending at Shutdown() runs
//   after it, and nothing new is queued. Drains are posted under the mutex
//   while the flag is clear only, so none is posted after Shutdown(); the
//   context object is destroyed on the window's thread after the workers have
//   been joined (ControllerWindow's destructor), dropping any drain still
//   posted, and before the form whose controls the calls change.
//
// A worker that asks for a value waits with no time limit, at most until the
// window's thread reaches its event loop again or until Shutdown(): an answer
// that silently did not come would be worse than a late one.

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
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "gui/dialogs.h"
#include "gui/main_form.h"
#include "gui/status_label.h"
#include "window/control_ids.h"

namespace brevant {

struct QtControlSurface::State {
  std::mutex mutex;
  std::condition_variable answered;
  struct Call {
    std::uint64_t ticket;  // in the order queued
    std::function<void()> run;
  };
  // The calls queued by workers, oldest first; run on the window's thread.
  std::deque<Call> pending;
  std::uint64_t lastTicket = 0;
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
  std::deque<State::Call> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->pending);
  }
  state_->answered.notify_all();
}

bool QtControlSurface::IsShutDown() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

bool QtControlSurface::OnWindowThread() const {
  return QThread::currentThread() == context_->thread();
}

void QtControlSurface::PostDrain() {
  QMetaObject::invokeMethod(
      context_.get(), [this] { Drain(); }, Qt::QueuedConnection);
}

void QtControlSurface::Drain() {
  std::uint64_t last = 0;
  {
    std::lock_guard lock(state_->mutex);
    last = state_->lastTicket;
  }
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || state_->pending.empty()) return;
      if (state_->pending.front().ticket > last) return;  // queued after this drain began
      call = std::move(state_->pending.front().run);
      state_->pending.pop_front();
    }
    call();
  }
}

template <class Op>
void QtControlSurface::RunOrQueue(Op op) {
  if (OnWindowThread()) {
    Drain();
    if (IsShutDown()) return;
    op();
    return;
  }
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return;
  state_->pending.push_back({++state_->lastTicket, std::move(op)});
  PostDrain();
}

template <class R, class Op>
R QtControlSurface::RunForResult(R closedValue, Op op) {
  if (OnWindowThread()) {
    Drain();
    if (IsShutDown()) return closedValue;
    return op();
  }

  auto call = std::make_shared<PendingCall<R>>();
  std::shared_ptr<State> state = state_;
  std::unique_lock lock(state->mutex);
  if (state->closed) return closedValue;
  auto run = [state, call, op = std::move(op)]() mutable {
    R result = op();
    {
      std::lock_guard guard(state->mutex);
      call->result = std::move(result);
    }
    state->answered.notify_all();
  };
  state->pending.push_back({++state->lastTicket, std::move(run)});
  PostDrain();
  state->answered.wait(lock, [&] { return call->result.has_value() || state->closed; });
  if (call->result.has_value()) return std::move(*call->result);
  return closedValue;
}

void QtControlSurface::SetStatusText(const std::string& text) {
  RunOrQueue([this, text = ToQt(text)] {
    StatusLabel* status = form_.Status();
    status->setText(text);
    // A new text always repaints, also when it equals the old one, so that
    // a colour state stored before it shows now.
    status->update();
  });
}

void QtControlSurface::SetStatusColor(int state) {
  // A plain store, no repaint: the colour shows with the next text or paint.
  RunOrQueue([this, state] { form_.Status()->SetColorState(state); });
}

void QtControlSurface::SetControlText(int id, const std::string& text) {
  RunOrQueue([this, id, text = ToQt(text)] {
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
  });
}

std::string QtControlSurface::GetControlText(int id) {
  return RunForResult(std::string(), [this, id] {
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
  RunOrQueue([this, id, enable] { form_.EnableControl(id, enable); });
}

void QtControlSurface::SetProgressPos(int pos) {
  RunOrQueue([this, pos] {
    if (auto* bar = form_.ControlAs<QProgressBar>(IDC_PROGRESS)) {
      // Outside the range the bar sits at its nearer end.
      bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
    }
  });
}

void QtControlSurface::AddPort(const std::string& name) {
  RunOrQueue([this, name = ToQt(name)] {
    auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
    if (combo == nullptr) return;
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
  });
}

int QtControlSurface::PortCount() {
  return RunForResult(0, [this] {
    auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
    return combo != nullptr ? combo->count() : 0;
  });
}

std::string QtControlSurface::PortText(int index) {
  return RunForResult(std::string(), [this, index] {
    auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
    if (combo == nullptr || index < 0 || index >= combo->count()) return std::string();
    return FromQt(combo->itemText(index));
  });
}

void QtControlSurface::SelectPort(int index) {
  RunOrQueue([this, index] {
    if (auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT)) {
      combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
  });
}

int QtControlSurface::SelectedPort() {
  return RunForResult(-1, [this] {
    auto* combo = form_.ControlAs<QComboBox>(IDC_COMBO_PORT);
    return combo != nullptr ? combo->currentIndex() : -1;
  });
}

void QtControlSurface::ShowError(const std::string& text) {
  RunOrQueue([this, text = ToQt(text)] { ShowMessageBox(&form_, QStringLiteral("Error"), text); });
}

std::optional<std::string> QtControlSurface::ChooseFirmwareFile(const std::string& initialFolder) {
  return RunForResult(std::optional<std::string>(), [this, folder = ToQt(initialFolder)] {
    const std::optional<QString> chosen = ChooseFirmwareFileDialog(&form_, folder);
    return chosen ? std::optional<std::string>(FromQt(*chosen)) : std::nullopt;
  });
}

}  // namespace brevant
