// Why the calls cannot deadlock, and why none touches a destroyed control:
//
// - A call is SendMessageW to the dialog. On the window's thread that is a
//   plain call of the dialog procedure. From a worker, the worker blocks until
//   the window's thread has handled the message; the window's thread handles
//   sent messages whenever it looks at its message queue: in its message
//   loop, in the loops of message boxes and the file dialog, and in the wait
//   for the workers at shutdown.
// - The window's thread never blocks on a worker without answering sent
//   messages: its only wait for the workers is Win32MainDialog::Destroy, which
//   closes this surface, lets another thread stop and join the workers, and
//   meanwhile answers every sent message until that thread is done.
// - Once closed, a sent call is answered without running (its result stays
//   the closed value) and a later call is not sent at all. The window is
//   destroyed only after the workers have been joined, so no call ever
//   reaches a destroyed control.
// - No lock is held around a call; the closed flag and the colour state are
//   atomics.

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

template <class R, class Op>
R Win32ControlSurface::Run(R closedValue, Op op) {
  R result = closedValue;
  if (closed_.load() || dialog_ == nullptr) return result;
  std::function<void()> call = [&result, &op] { result = op(); };
  ::SendMessageW(dialog_, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
  return result;
}

void Win32ControlSurface::RunCall(LPARAM call) {
  if (closed_.load()) return;
  (*reinterpret_cast<std::function<void()>*>(call))();
}

void Win32ControlSurface::SetStatusText(const std::string& text) {
  SetControlText(IDC_STATUS, text);
}

void Win32ControlSurface::SetStatusColor(int state) {
  // A plain store: the colour shows when the status line next paints, which
  // a new text causes at once.
  colorState_.store(state, std::memory_order_relaxed);
}

void Win32ControlSurface::SetControlText(int id, const std::string& text) {
  Run(false, [this, id, wide = WideFromUtf8(text)] {
    HWND control = Control(id);
    if (control == nullptr) return true;
    ::SetWindowTextW(control, wide.c_str());
    // The file-size field's colour follows the image; its new text repaints
    // it with the colour of now.
    if (id == IDC_EDIT_FILE_SIZE) ::InvalidateRect(control, nullptr, TRUE);
    return true;
  });
}

std::string Win32ControlSurface::GetControlText(int id) {
  return Run(std::string(), [this, id] { return Utf8FromWide(WindowText(Control(id))); });
}

void Win32ControlSurface::EnableControl(int id, bool enable) {
  Run(false, [this, id, enable] {
    HWND control = Control(id);
    if (control == nullptr) return true;
    if (!enable) {
      // A disabled control loses the keyboard focus, and with it the dialog
      // would lose its keyboard: remember where the focus was.
      if (::GetFocus() == control) focusOnEnable_ = control;
      ::EnableWindow(control, FALSE);
      return true;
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
    return true;
  });
}

void Win32ControlSurface::SetProgressPos(int pos) {
  Run(false, [this, pos] {
    // Beyond the range the bar shows its nearer end.
    ::SendMessageW(Control(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    return true;
  });
}

void Win32ControlSurface::AddPort(const std::string& name) {
  Run(false, [this, wide = WideFromUtf8(name)] {
    // The drop list is sorted (CBS_SORT).
    ::SendMessageW(Control(IDC_COMBO_PORT), CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(wide.c_str()));
    return true;
  });
}

int Win32ControlSurface::PortCount() {
  return Run(0, [this] {
    const LRESULT n = ::SendMessageW(Control(IDC_COMBO_PORT), CB_GETCOUNT, 0, 0);
    return n > 0 ? static_cast<int>(n) : 0;
  });
}

std::string Win32ControlSurface::PortText(int index) {
  return Run(std::string(), [this, index] {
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
  Run(false, [this, index] {
    // An index outside the list clears the selection.
    ::SendMessageW(Control(IDC_COMBO_PORT), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    return true;
  });
}

int Win32ControlSurface::SelectedPort() {
  return Run(-1, [this] {
    const LRESULT sel = ::SendMessageW(Control(IDC_COMBO_PORT), CB_GETCURSEL, 0, 0);
    return sel == CB_ERR ? -1 : static_cast<int>(sel);
  });
}

void Win32ControlSurface::ShowError(const std::string& text) {
  Run(false, [this, wide = WideFromUtf8(text)] {
    ::MessageBoxW(dialog_, wide.c_str(), L"Error", MB_OK);
    return true;
  });
}

std::optional<std::string> Win32ControlSurface::ChooseFirmwareFile(
    const std::string& initialFolder) {
  return Run(std::optional<std::string>(), [this, folder = WideFromUtf8(initialFolder)] {
    const std::optional<std::wstring> chosen = ChooseFirmwareFileDialog(dialog_, folder);
    return chosen ? std::optional<std::string>(Utf8FromWide(*chosen)) : std::nullopt;
  });
}

}  // namespace brevant
