// Why a worker never waits on the window's thread for a call that returns
// nothing, why every call runs in the order it was made, and why no call
// touches a destroyed control:
//
// - The surface owns one FIFO of pending calls, guarded by one mutex. A
//   worker's call that returns nothing appends itself, posts a kDrainMessage
//   to the dialog (PostMessageW, which never waits for the receiver) and
//   returns; the only thing it can wait for is that mutex, which is held
//   only to push, pop or clear the FIFO, test or set the closed flag, or
//   post: never while a control changes or a dialog runs.
// - Only the window's thread takes calls out of the FIFO, one at a time from
//   its front (Drain). A drain runs the calls queued before it began and no
//   later ones, so workers that keep queueing cannot hold the window's
//   thread in one drain. The window's thread drains for every kDrainMessage,
//   and at every call made on it: such a call first runs everything queued
//   before it, then runs in place. So the calls of one worker run in the
//   order it made them, those of several workers in the order they got the
//   mutex, and a call made on the window's thread after everything queued
//   before it: an older worker update never lands on a newer window-thread
//   change.
// - Every queued call posts its own kDrainMessage. A drain message leaves the
//   queue only when it is handled, and the drain then runs at least the
//   oldest pending call; so at least as many drain messages are on their way
//   as calls are pending. The loops of message boxes and of the file dialog
//   dispatch them to the dialog too: a call that shows an error box lets the
//   calls behind it run while the box is up, one at a time from the front,
//   so they start in order. Should a post fail (a full message queue), the
//   call stays queued and runs with the next drain, which the next queued
//   call or the window's own next call brings.
// - The status colour is queued with the texts. Stored at once, a worker's
//   colour would paint the text still on screen, which belongs to an earlier
//   state, for as long as its own text waits (an error box up, say); queued,
//   the status line takes colours and texts in the order the renderer gave
//   them, and the colour state is the window's thread's alone.
// - A call that returns a value (GetControlText, PortCount, PortText,
//   SelectedPort, ChooseFirmwareFile) runs in place on the window's thread,
//   after a drain. From a worker (the window makes none) it is a
//   kCallMessage sent with SendMessageW, whose handling drains first; the
//   worker waits until the window's thread has handled it. The window's
//   thread answers sent messages whenever it looks at its message queue: in
//   its message loop, in the loops of message boxes and the file dialog, and
//   in the wait for the workers at shutdown. Its only wait for the workers is
//   Win32MainDialog::Destroy, which closes this surface, lets another thread
//   stop and join the workers, and meanwhile answers every sent message; so
//   that wait cannot deadlock.
// - Close() sets the closed flag and empties the FIFO under the mutex. A call
//   made later finds the flag and returns its closed value without queueing,
//   posting or sending; a drain message or a sent call that still arrives
//   finds the flag and runs nothing. So nothing pending at Close() runs after
//   it, and nothing new is queued. The window is destroyed only after the
//   workers have been joined, so no worker posts to or calls a destroyed
//   window, and no call ever reaches a destroyed control.

#include "gui/win32/win32_control_surface.h"

#include <commctrl.h>

#include <utility>
#include <vector>

#include "gui/win32/firmware_file_dialog.h"
#include "platform/win32/utf16.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

using platform::Utf8FromWide;
using platform::WideFromUtf8;

std::wstring WindowText(HWND control) {
  if (control == nullptr) return {};
  const int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int n = ::GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return text;
}

}  // namespace

void Win32ControlSurface::Close() {
  std::deque<PendingCall> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(pending_);
}

bool Win32ControlSurface::IsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Win32ControlSurface::Drain() {
  std::uint64_t last = 0;
  {
    std::lock_guard lock(mutex_);
    last = lastTicket_;
  }
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || pending_.empty()) return;
      if (pending_.front().ticket > last) return;  // queued after this drain began
      call = std::move(pending_.front().run);
      pending_.pop_front();
    }
    call();
  }
}

void Win32ControlSurface::RunCall(LPARAM call) {
  Drain();
  if (IsClosed()) return;
  (*reinterpret_cast<std::function<void()>*>(call))();
}

template <class Op>
void Win32ControlSurface::RunOrQueue(Op op) {
  if (OnWindowThread()) {
    Drain();
    if (IsClosed()) return;
    op();
    return;
  }
  std::lock_guard lock(mutex_);
  if (closed_ || dialog_ == nullptr) return;
  pending_.push_back({++lastTicket_, std::move(op)});
  ::PostMessageW(dialog_, kDrainMessage, 0, 0);
}

template <class R, class Op>
R Win32ControlSurface::RunForResult(R closedValue, Op op) {
  if (OnWindowThread()) {
    Drain();
    if (IsClosed()) return closedValue;
    return op();
  }
  R result = closedValue;
  if (IsClosed() || dialog_ == nullptr) return result;
  std::function<void()> call = [&result, &op] { result = op(); };
  ::SendMessageW(dialog_, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
  return result;
}

void Win32ControlSurface::SetStatusText(const std::string& text) {
  SetControlText(IDC_STATUS, text);
}

void Win32ControlSurface::SetStatusColor(int state) {
  // A plain store: the colour shows when the status line next paints, which
  // a new text causes at once.
  RunOrQueue([this, state] { colorState_ = state; });
}

void Win32ControlSurface::SetControlText(int id, const std::string& text) {
  RunOrQueue([this, id, wide = WideFromUtf8(text)] {
    HWND control = Control(id);
    if (control == nullptr) return;
    ::SetWindowTextW(control, wide.c_str());
    // The file-size field's colour follows the image; its new text repaints
    // it with the colour of now.
    if (id == IDC_EDIT_FILE_SIZE) ::InvalidateRect(control, nullptr, TRUE);
  });
}

std::string Win32ControlSurface::GetControlText(int id) {
  return RunForResult(std::string(), [this, id] { return Utf8FromWide(WindowText(Control(id))); });
}

void Win32ControlSurface::EnableControl(int id, bool enable) {
  RunOrQueue([this, id, enable] {
    HWND control = Control(id);
    if (control == nullptr) return;
    if (!enable) {
      // A disabled control loses the keyboard focus, and with it the dialog
      // would lose its keyboard: remember where the focus was.
      if (::GetFocus() == control) focusOnEnable_ = control;
      ::EnableWindow(control, FALSE);
      return;
    }
    ::EnableWindow(control, TRUE);
    if (focusOnEnable_ == control) {
      focusOnEnable_ = nullptr;
      const HWND focus = ::GetFocus();
      if (focus == nullptr || focus == dialog_ || !::IsWindowEnabled(focus)) {
        // Through the dialog manager, so that the default button follows.
        ::SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
      }
    }
  });
}

void Win32ControlSurface::SetProgressPos(int pos) {
  RunOrQueue([this, pos] {
    // Beyond the range the bar shows its nearer end.
    ::SendMessageW(Control(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
  });
}

void Win32ControlSurface::AddPort(const std::string& name) {
  RunOrQueue([this, wide = WideFromUtf8(name)] {
    // The drop list is sorted (CBS_SORT).
    ::SendMessageW(Control(IDC_COMBO_PORT), CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(wide.c_str()));
  });
}

int Win32ControlSurface::PortCount() {
  return RunForResult(0, [this] {
    const LRESULT n = ::SendMessageW(Control(IDC_COMBO_PORT), CB_GETCOUNT, 0, 0);
    return n > 0 ? static_cast<int>(n) : 0;
  });
}

std::string Win32ControlSurface::PortText(int index) {
  return RunForResult(std::string(), [this, index] {
    HWND combo = Control(IDC_COMBO_PORT);
    const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (index < 0 || length == CB_ERR) return std::string();
    std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(text.data()));
    return Utf8FromWide(text.data());
  });
}

void Win32ControlSurface::SelectPort(int index) {
  RunOrQueue([this, index] {
    // An index outside the list clears the selection.
    ::SendMessageW(Control(IDC_COMBO_PORT), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  });
}

int Win32ControlSurface::SelectedPort() {
  return RunForResult(-1, [this] {
    const LRESULT sel = ::SendMessageW(Control(IDC_COMBO_PORT), CB_GETCURSEL, 0, 0);
    return sel == CB_ERR ? -1 : static_cast<int>(sel);
  });
}

void Win32ControlSurface::ShowError(const std::string& text) {
  RunOrQueue(
      [this, wide = WideFromUtf8(text)] { ::MessageBoxW(dialog_, wide.c_str(), L"Error", MB_OK); });
}

std::optional<std::string> Win32ControlSurface::ChooseFirmwareFile(
    const std::string& initialFolder) {
  return RunForResult(std::optional<std::string>(), [this, folder = WideFromUtf8(initialFolder)] {
    const std::optional<std::wstring> chosen = ChooseFirmwareFileDialog(dialog_, folder);
    return chosen ? std::optional<std::string>(Utf8FromWide(*chosen)) : std::nullopt;
  });
}

}  // namespace brevant
