#include "gui/win32/win32_control_surface.h"

#include <commctrl.h>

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

void Win32ControlSurface::SetStatusText(const std::string& text) {
  SetControlText(IDC_STATUS, text);
}

void Win32ControlSurface::SetStatusColor(StatusColor color) {
  // A plain store: the colour shows when the status line next paints, which
  // a new text causes at once.
  color_ = color;
}

void Win32ControlSurface::SetControlText(int id, const std::string& text) {
  HWND control = Control(id);
  if (control == nullptr) return;
  ::SetWindowTextW(control, WideFromUtf8(text).c_str());
  // The file-size field's colour follows the image; its new text repaints
  // it with the colour of now.
  if (id == IDC_EDIT_FILE_SIZE) ::InvalidateRect(control, nullptr, TRUE);
}

std::string Win32ControlSurface::GetControlText(int id) {
  return Utf8FromWide(WindowText(Control(id)));
}

void Win32ControlSurface::EnableControl(int id, bool enable) {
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
}

void Win32ControlSurface::SetProgressPos(int pos) {
  // Beyond the range the bar shows its nearer end.
  ::SendMessageW(Control(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void Win32ControlSurface::AddPort(const std::string& name) {
  // The drop list is sorted (CBS_SORT).
  ::SendMessageW(Control(IDC_COMBO_PORT), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(WideFromUtf8(name).c_str()));
}

int Win32ControlSurface::PortCount() {
  const LRESULT n = ::SendMessageW(Control(IDC_COMBO_PORT), CB_GETCOUNT, 0, 0);
  return n > 0 ? static_cast<int>(n) : 0;
}

std::string Win32ControlSurface::PortText(int index) {
  HWND combo = Control(IDC_COMBO_PORT);
  const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (index < 0 || length == CB_ERR) return std::string();
  std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
  return Utf8FromWide(text.data());
}

void Win32ControlSurface::SelectPort(int index) {
  // An index outside the list clears the selection.
  ::SendMessageW(Control(IDC_COMBO_PORT), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int Win32ControlSurface::SelectedPort() {
  const LRESULT sel = ::SendMessageW(Control(IDC_COMBO_PORT), CB_GETCURSEL, 0, 0);
  return sel == CB_ERR ? -1 : static_cast<int>(sel);
}

void Win32ControlSurface::ShowError(const std::string& text) {
  ::MessageBoxW(dialog_, WideFromUtf8(text).c_str(), L"Error", MB_OK);
}

std::optional<std::string> Win32ControlSurface::ChooseFirmwareFile(
    const std::string& initialFolder) {
  const std::optional<std::wstring> chosen =
      ChooseFirmwareFileDialog(dialog_, WideFromUtf8(initialFolder));
  return chosen ? std::optional<std::string>(Utf8FromWide(*chosen)) : std::nullopt;
}

}  // namespace brevant
