/*
 * Runs the main window as a modeless dialog with its own message loop, and passes button clicks to
 * the controller, which works on the controls through surface_. DialogProc finds the object in the
 * window's user data and hands later messages to HandleMessage. Closing takes two stages: End only
 * hides the window and sets ended_, which lets RunMessageLoop return; Destroy then closes the
 * surface, stops the workers and destroys the window, in that order. The workers are stopped from
 * a separate thread, because one of them may be waiting for an answer that only the window's
 * thread can give.
 */
#include "gui/win32/brevant_dlg.h"

#include <commctrl.h>

#include "app/control_ids.h"
#include "gui/dialog_layout.h"
#include "gui/win32/resource_ids.h"
#include "gui/win32/win32_control_surface.h"
#include "platform/win32/utf16.h"
#include "trace/trace.h"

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

// The controller takes *surface_, so surface_ has to be declared before controller_ in the class:
// members are initialised in the order of declaration, not in the order of this list.
CBrevantDlg::CBrevantDlg(ControllerOptions options)
    : surface_(std::make_unique<Win32ControlSurface>()),
      controller_(std::make_unique<Controller>(*surface_, std::move(options))) {}

// Destroy may already have run at the end of DoModal; it then finds no window and just calls the
// controller's Shutdown again, which must therefore bear repeating. The controller goes before the
// surface it refers to.
CBrevantDlg::~CBrevantDlg() {
  Destroy();
  controller_.reset();
}

bool CBrevantDlg::Create() {
  if (m_hWnd != nullptr) return true;
  const HWND hwnd = ::CreateDialogParamW(ProgramModule(), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                         &DialogProc, reinterpret_cast<LPARAM>(this));
  return hwnd != nullptr;
}

void CBrevantDlg::Show(int command) {
  if (m_hWnd == nullptr) return;
  ::ShowWindow(m_hWnd, command);
  ::UpdateWindow(m_hWnd);
}

// Returns false only when `stop` asked for it, true once the window has ended. `stop` is asked
// between messages, and GetMessageW blocks while the queue is empty, so a condition that turns
// true meanwhile is noticed after the next message.
bool CBrevantDlg::RunMessageLoop(const std::function<bool()>& stop) {
  MSG msg;
  while (!ended_) {
    if (stop && stop()) return false;
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT (or a broken queue) ends the window as well; the quit is
      // left for whoever runs the loop outside.
      if (got == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
      ended_ = true;
      break;
    }
    // IsDialogMessageW provides the dialog's keyboard handling, such as Tab, and turns Escape into
    // an IDCANCEL command. A message it has processed must not be dispatched again.
    if (m_hWnd == nullptr || !::IsDialogMessageW(m_hWnd, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return true;
}

void CBrevantDlg::DoModal() {
  if (!Create()) {
    TraceLine("Failed to create the main window", 1, 1);
    return;
  }
  Show(SW_SHOWDEFAULT);
  RunMessageLoop();
  Destroy();
}

void CBrevantDlg::Destroy() {
  if (m_hWnd == nullptr) {
    controller_->Shutdown();
    return;
  }
  // With the surface closed first, a worker's later calls return at once and a call already sent
  // is answered without running, so no worker changes a control from here on.
  surface_->Close();
  StopWorkers();
  ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  // The status control and the window only borrow the font and the icons they were sent, so these
  // are freed after the window is gone.
  if (m_fontStatus != nullptr) ::DeleteObject(m_fontStatus);
  if (m_hIcon != nullptr) ::DestroyIcon(m_hIcon);
  if (m_hIconSmall != nullptr) ::DestroyIcon(m_hIconSmall);
  m_fontStatus = nullptr;
  m_hIcon = m_hIconSmall = nullptr;
}

void CBrevantDlg::StopWorkers() {
  const HANDLE stopper = ::CreateThread(
      nullptr, 0,
      [](void* self) -> DWORD {
        static_cast<CBrevantDlg*>(self)->controller_->Shutdown();
        return 0;
      },
      this, 0, nullptr);
  if (stopper == nullptr) {
    // No thread to stop them on (the process is out of resources): stop
    // them here, after answering the calls already sent. A call racing with
    // the close could still hold the stop up; nothing better is left.
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    controller_->Shutdown();
    return;
  }
  for (;;) {
    // With one handle, WAIT_OBJECT_0 means the stopper has finished and WAIT_OBJECT_0 + 1 that
    // another thread has sent a message. The loop outlasts the stopper's use of `this`.
    const DWORD woke = ::MsgWaitForMultipleObjects(1, &stopper, FALSE, INFINITE, QS_SENDMESSAGE);
    if (woke != WAIT_OBJECT_0 + 1) break;
    // Answers the calls sent meanwhile; takes no posted message.
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  ::CloseHandle(stopper);
}

INT_PTR CALLBACK CBrevantDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CBrevantDlg*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    // Stored here because CreateDialogParamW has not returned yet and OnInitDialog already needs
    // the handle.
    self->m_hWnd = hwnd;
    return self->OnInitDialog() ? TRUE : FALSE;
  }
  auto* self = reinterpret_cast<CBrevantDlg*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the pointer; they
  // get the default handling.
  if (self == nullptr) return FALSE;
  return self->HandleMessage(message, wParam, lParam);
}

INT_PTR CBrevantDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case Win32ControlSurface::kCallMessage:
      surface_->RunCall(lParam);
      return TRUE;
    case WM_SHOWWINDOW:
      if (wParam != 0 && !shown_) {
        // Set before the call, so that another show message arriving while OnShowWindow runs is
        // not taken for the first.
        shown_ = true;
        OnShowWindow();
      }
      return FALSE;  // and the default handling
    case WM_PAINT:
      OnPaint();
      return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      // The colour messages are among the few whose result a dialog procedure returns directly:
      // the value is the brush itself.
      return reinterpret_cast<INT_PTR>(
          OnCtlColor(message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      // The system close command closes the port first; the default
      // handling then closes the window.
      if ((wParam & 0xFFF0) == SC_CLOSE) controller_->OnSysCommandClose();
      return FALSE;
    case WM_CLOSE:
      End();
      return TRUE;
    default:
      return FALSE;
  }
}

bool CBrevantDlg::OnInitDialog() {
  surface_->Attach(m_hWnd);

  m_hIcon = static_cast<HICON>(::LoadImageW(ProgramModule(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                            IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                            ::GetSystemMetrics(SM_CYICON), 0));
  m_hIconSmall = static_cast<HICON>(::LoadImageW(ProgramModule(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));

  controller_->LoadRememberedFirmware();

  // Arial with a 25-unit cell, thin.
  m_fontStatus =
      ::CreateFontW(25, 0, 0, 0, FW_THIN, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS | DEFAULT_PITCH, L"Arial");
  ::SendMessageW(::GetDlgItem(m_hWnd, IDC_STATUS), WM_SETFONT,
                 reinterpret_cast<WPARAM>(m_fontStatus), FALSE);
  ::SendMessageW(::GetDlgItem(m_hWnd, IDC_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 100));

  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  TraceLine("width:" + std::to_string(client.right - client.left) +
                " height:" + std::to_string(client.bottom - client.top),
            1, 1);
  return true;
}

void CBrevantDlg::OnShowWindow() {
  controller_->ShowFirstTime();
  TraceLine("PATH:" + m_strCmdLineFile, 1, 1);
}

void CBrevantDlg::OnPaint() {
  PAINTSTRUCT ps;
  const HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (::IsIconic(m_hWnd)) {
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // Centres the icon, rounding an odd gap up: a client 37 wide with a 32 wide icon gives (37 -
    // 32 + 1) / 2 = 3.
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
  } else if (const HDC memory = ::CreateCompatibleDC(dc); memory != nullptr) {
    // The logo at its own size in pixels, whatever the screen's resolution.
    const HBITMAP logo = ::LoadBitmapW(ProgramModule(), MAKEINTRESOURCEW(IDB_LOGO));
    if (logo != nullptr) {
      BITMAP info{};
      ::GetObjectW(logo, sizeof info, &info);
      // The old bitmap is kept to be selected back, since a bitmap cannot be deleted while a
      // device context holds it.
      const HGDIOBJ previous = ::SelectObject(memory, logo);
      ::StretchBlt(dc, kLogoX, kLogoY, info.bmWidth, info.bmHeight, memory, 0, 0, info.bmWidth,
                   info.bmHeight, SRCCOPY);
      ::SelectObject(memory, previous);
      ::DeleteObject(logo);
    }
    ::DeleteDC(memory);
  }
  ::EndPaint(m_hWnd, &ps);
}

HBRUSH CBrevantDlg::OnCtlColor(UINT message, HDC dc, HWND control) {
  // The default brush and colours; only the text colour changes here.
  const auto brush = reinterpret_cast<HBRUSH>(::DefWindowProcW(
      m_hWnd, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  const int id = ::GetDlgCtrlID(control);
  if (id == IDC_EDIT_FILE_SIZE && controller_->ImageTooBig()) {
    ::SetTextColor(dc, kStatusRed);
  } else if (id == IDC_STATUS) {
    const int state = surface_->ColorState();
    if (state == 1) ::SetTextColor(dc, kStatusRed);
    if (state == 2) ::SetTextColor(dc, kStatusGreen);
  }
  return brush;
}

void CBrevantDlg::OnCommand(int id, int code) {
  if (id == IDCANCEL) {
    End();  // Escape: the window ends without closing the port
    return;
  }
  if (id == ID_ABOUT_ISP && code == 0) {
    OnAboutIsp();
    return;
  }
  // Menu choices and button clicks both carry code 0, so the menu item is told apart by its id
  // above; other notifications, such as an edit field's changes, stop here.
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

void CBrevantDlg::OnAboutIsp() {
  ::MessageBoxW(m_hWnd, platform::WideFromUtf8(kAboutText).c_str(), L"About", MB_OK);
}

void CBrevantDlg::End() {
  if (ended_) return;
  ended_ = true;
  ::ShowWindow(m_hWnd, SW_HIDE);
}

}  // namespace brevant
