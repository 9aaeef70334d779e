/*
 * Works the dialog through window messages and reads the outcome back from its controls. Click and
 * PaintColor send their message, which returns once the window has handled it, so the result can
 * be checked at once. PressKey posts instead, because keys reach the dialog manager through the
 * message loop, and then runs that loop through WaitUntil. Work that other threads post to the
 * window is likewise handled while WaitUntil runs. CaptureWindow stands apart and copies screen
 * pixels to a file.
 */
#include "window_driver.h"

#include <commctrl.h>

#include <fstream>
#include <vector>

#include "platform/win32/utf16.h"
#include "window/control_ids.h"

namespace brevant::test {

WindowDriver::WindowDriver(Win32MainDialog& dlg) : dlg_(dlg) {}

std::string WindowDriver::Text(int id) const {
  const HWND control = Control(id);
  // The extra element is for the terminating null, which the returned count leaves out: "N/A"
  // needs 4 and is cut back to 3.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return platform::Utf8FromWide(text);
}

int WindowDriver::Progress() const {
  return static_cast<int>(::SendMessageW(Control(IDC_PROGRESS), PBM_GETPOS, 0, 0));
}

COLORREF WindowDriver::PaintColor(int id) const {
  const HDC dc = ::CreateCompatibleDC(nullptr);
  ::SetTextColor(dc, RGB(1, 2, 3));  // a colour the window never uses
  ::SendMessageW(Dialog(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(Control(id)));
  // Still RGB(1, 2, 3) if the window's handler set no text colour.
  const COLORREF color = ::GetTextColor(dc);
  ::DeleteDC(dc);
  return color;
}

int WindowDriver::FocusId() const {
  const HWND focus = ::GetFocus();
  return focus != nullptr ? ::GetDlgCtrlID(focus) : 0;
}

void WindowDriver::Click(int id) {
  ::SendMessageW(Control(id), BM_CLICK, 0, 0);
}

void WindowDriver::PressKey(UINT key, bool alt) {
  HWND target = ::GetFocus();
  if (target == nullptr) target = Dialog();
  const UINT scan = ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  // The low 16 bits hold a repeat count of 1, the scan code starts at bit 16 and bit 29 says Alt
  // is down. Space, scan code 0x39, gives 0x00390001; the key-up adds bits 30 and 31, giving
  // 0xC0390001.
  const LPARAM data = 1 | (static_cast<LPARAM>(scan) << 16) | (alt ? LPARAM{1} << 29 : 0);
  ::PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, data);
  ::PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, key, data | (LPARAM{3} << 30));
  // Let the loop take the keys (and the characters they make) through the
  // dialog manager.
  WaitUntil([] {
    MSG queued;
    return !::PeekMessageW(&queued, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE);
  });
}

bool WindowDriver::WaitUntil(const std::function<bool()>& done, int limitMs) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(limitMs);
  // Wakes the loop at the deadline.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, static_cast<UINT>(limitMs), nullptr);
  bool limited = false;
  dlg_.RunMessageLoop([&] {
    limited = ::GetTickCount64() >= deadline;
    return limited || done();
  });
  ::KillTimer(nullptr, timer);
  // The loop also stops when the window ends, so the reason for stopping is sorted out here; a
  // passed deadline gives false even if done() holds by now.
  return !limited && !dlg_.Ended() && done();
}

bool CaptureWindow(HWND window, const std::string& bmpPath) {
  RECT r{};
  if (!::GetWindowRect(window, &r)) return false;
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;  // bottom-up, as a BMP file stores it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap != nullptr) {
    const HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ok = ::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != FALSE;
    ::GdiFlush();
    ::SelectObject(memory, previous);
    // BMP rows are padded to a multiple of 4 bytes: a width of 101 needs 303 and is stored as 304.
    const DWORD stride = ((static_cast<DWORD>(w) * 3 + 3) / 4) * 4;
    const DWORD pixels = stride * static_cast<DWORD>(h);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + pixels;
    std::ofstream out(bmpPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), pixels);
    // After a failed BitBlt the file is still written, but the result is false.
    ok = ok && out.good();
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return ok;
}

}  // namespace brevant::test
