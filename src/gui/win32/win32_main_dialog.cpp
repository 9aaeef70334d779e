#include "gui/win32/win32_main_dialog.h"

#include <commctrl.h>

#include <string>

#include "gui/dialog_layout.h"
#include "gui/win32/resource_ids.h"
#include "gui/win32/win32_control_surface.h"
#include "platform/win32/utf16.h"
#include "trace/trace.h"
#include "window/control_ids.h"

namespace brevant {
namespace {

constexpr int kLogoX = 16;
constexpr int kLogoY = 14;
constexpr COLORREF kStatusRed = RGB(255, 0, 0);
constexpr COLORREF kStatusGreen = RGB(73, 200, 73);

HINSTANCE ProgramModule() {
  return ::GetModuleHandleW(nullptr);
}

}  // namespace

Win32MainDialog::Win32MainDialog(ControllerOptions options)
    : surface_(std::make_unique<Win32ControlSurface>()),
      controller_(std::make_unique<Controller>(
          *surface_, [this] { return Wake(); }, std::move(options))) {}

Win32MainDialog::~Win32MainDialog() {
  Destroy();
  controller_.reset();
}

bool Win32MainDialog::Create() {
  if (window_ != nullptr) return true;
  // window_ is not assigned here: DialogProc sets it on WM_INITDIALOG, before this call returns,
  // because OnInitDialog already needs it.
  const HWND hwnd = ::CreateDialogParamW(ProgramModule(), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                         &DialogProc, reinterpret_cast<LPARAM>(this));
  return hwnd != nullptr;
}

void Win32MainDialog::Show(int command) {
  if (window_ == nullptr) return;
  ::ShowWindow(window_, command);
  ::UpdateWindow(window_);
}

bool Win32MainDialog::RunMessageLoop(const std::function<bool()>& stop) {
  MSG msg;
  while (!ended_) {
    // Asked before the wait, so a condition that comes true while GetMessageW blocks is noticed
    // only after the next message.
    if (stop && stop()) return false;
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT (or a broken queue) ends the window as well; the quit is
      // left for whoever runs the loop outside.
      if (got == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
      ended_ = true;
      break;
    }
    // IsDialogMessageW dispatches what it takes, so only messages it refuses are translated and
    // dispatched here.
    if (window_ == nullptr || !::IsDialogMessageW(window_, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return true;
}

void Win32MainDialog::DoModal() {
  if (!Create()) {
    TraceLine("Failed to create the main window");
    return;
  }
  Show(SW_SHOWDEFAULT);
  RunMessageLoop();
  Destroy();
}

void Win32MainDialog::Destroy() {
  // The workers never wait on this thread, so they are joined here; after
  // it nothing posts to the window any more.
  controller_->Shutdown();
  if (window_ == nullptr) return;
  ::DestroyWindow(window_);
  window_ = nullptr;
  if (statusFont_ != nullptr) ::DeleteObject(statusFont_);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
  if (smallIcon_ != nullptr) ::DestroyIcon(smallIcon_);
  statusFont_ = nullptr;
  icon_ = smallIcon_ = nullptr;
}

bool Win32MainDialog::Wake() const {
  // The workers start after the window is made (the first show) and are
  // joined before it goes.
  return window_ != nullptr && ::PostMessageW(window_, kDrainMessage, 0, 0) != FALSE;
}

INT_PTR CALLBACK Win32MainDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<Win32MainDialog*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    self->window_ = hwnd;
    return self->OnInitDialog() ? TRUE : FALSE;
  }
  auto* self = reinterpret_cast<Win32MainDialog*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the pointer; they
  // get the default handling.
  if (self == nullptr) return FALSE;
  return self->HandleMessage(message, wParam, lParam);
}

INT_PTR Win32MainDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kDrainMessage:
      controller_->RunQueuedEvents();
      return TRUE;
    case WM_SHOWWINDOW:
      if (wParam != 0 && !shown_) {
        shown_ = true;
        OnShowWindow();
      }
      return FALSE;  // and the default handling
    case WM_PAINT:
      OnPaint();
      return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      return reinterpret_cast<INT_PTR>(
          OnCtlColor(message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      // The system close command closes the port first; the default
      // handling then closes the window.
      if ((wParam & 0xFFF0) == SC_CLOSE) controller_->ClosePort();
      return FALSE;
    case WM_CLOSE:
      End();
      return TRUE;
    default:
      return FALSE;
  }
}

bool Win32MainDialog::OnInitDialog() {
  // Must come before anything that changes a control: until then the surface knows no window
  // thread and would queue this thread's calls as if a worker had made them.
  surface_->Attach(window_);

  // Loaded without LR_SHARED, so this object owns both icons and Destroy frees them.
  icon_ = static_cast<HICON>(::LoadImageW(ProgramModule(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                          IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                          ::GetSystemMetrics(SM_CYICON), 0));
  smallIcon_ = static_cast<HICON>(::LoadImageW(ProgramModule(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                               IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

  controller_->LoadRememberedFirmware();

  // Arial with a 25-unit cell, thin.
  statusFont_ =
      ::CreateFontW(25, 0, 0, 0, FW_THIN, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS | DEFAULT_PITCH, L"Arial");
  ::SendMessageW(::GetDlgItem(window_, IDC_STATUS), WM_SETFONT,
                 reinterpret_cast<WPARAM>(statusFont_), FALSE);
  ::SendMessageW(::GetDlgItem(window_, IDC_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 100));

  RECT client{};
  ::GetClientRect(window_, &client);
  TraceLine("width:" + std::to_string(client.right - client.left) +
            " height:" + std::to_string(client.bottom - client.top));
  return true;
}

void Win32MainDialog::OnShowWindow() {
  controller_->ShowFirstTime();
}

void Win32MainDialog::OnPaint() {
  PAINTSTRUCT ps;
  const HDC dc = ::BeginPaint(window_, &ps);
  if (::IsIconic(window_)) {
    ::SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    ::GetClientRect(window_, &client);
    // Centres the icon, rounding an odd gap up: a client 37 wide and an icon 32 wide give (5 + 1)
    // / 2 = 3.
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, icon_);
  } else if (const HDC memory = ::CreateCompatibleDC(dc); memory != nullptr) {
    // The logo at its own size in pixels, whatever the screen's resolution.
    const HBITMAP logo = ::LoadBitmapW(ProgramModule(), MAKEINTRESOURCEW(IDB_LOGO));
    if (logo != nullptr) {
      BITMAP info{};
      ::GetObjectW(logo, sizeof info, &info);
      // The old bitmap is selected back before the logo is deleted, since a bitmap still selected
      // into a device context cannot be deleted.
      const HGDIOBJ previous = ::SelectObject(memory, logo);
      ::StretchBlt(dc, kLogoX, kLogoY, info.bmWidth, info.bmHeight, memory, 0, 0, info.bmWidth,
                   info.bmHeight, SRCCOPY);
      ::SelectObject(memory, previous);
      ::DeleteObject(logo);
    }
    ::DeleteDC(memory);
  }
  ::EndPaint(window_, &ps);
}

HBRUSH Win32MainDialog::OnCtlColor(UINT message, HDC dc, HWND control) {
  // The default brush and colours; only the text colour changes here.
  const auto brush = reinterpret_cast<HBRUSH>(::DefWindowProcW(
      window_, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  const int id = ::GetDlgCtrlID(control);
  if (id == IDC_EDIT_FILE_SIZE && controller_->ImageTooBig()) {
    ::SetTextColor(dc, kStatusRed);
  } else if (id == IDC_STATUS) {
    switch (surface_->Color()) {
      case StatusColor::kRed:
        ::SetTextColor(dc, kStatusRed);
        break;
      case StatusColor::kGreen:
        ::SetTextColor(dc, kStatusGreen);
        break;
      case StatusColor::kDefault:
        break;
    }
  }
  return brush;
}

void Win32MainDialog::OnCommand(int id, int code) {
  if (id == IDCANCEL) {
    End();  // Escape: the window ends without closing the port
    return;
  }
  if (id == ID_ABOUT_ISP && code == 0) {
    OnAboutIsp();
    return;
  }
  // BN_CLICKED is 0, the same code a menu command carries; notifications with other codes, such as
  // an edit control's EN_CHANGE, stop here.
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_BTN_OPEN_PORT:
      controller_->OnOpenPort();
      break;
    case IDC_BTN_SW_CONNECT:
      controller_->OnSwConnect();
      break;
    case IDC_BTN_START:
      controller_->OnStart();
      break;
    case IDC_BTN_OPEN_FW:
      controller_->OnOpenFirmware();
      break;
    default:
      break;
  }
}

// The box runs its own message loop, which still dispatches to the dialog, so workers' calls go on
// running while it is open.
void Win32MainDialog::OnAboutIsp() {
  ::MessageBoxW(window_, platform::WideFromUtf8(kAboutText).c_str(), L"About", MB_OK);
}

// Only hides the window, so handlers further up the stack can still use it; the loop sees ended_
// once they return.
void Win32MainDialog::End() {
  if (ended_) return;
  ended_ = true;
  ::ShowWindow(window_, SW_HIDE);
}

}  // namespace brevant
