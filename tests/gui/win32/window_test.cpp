// The Win32 window in this process, without a device: the controls as the
// control table lays them out, the tab order, the status line's font and
// colours, the About box and the firmware file dialog.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>
#include <ole2.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/dialog_layout.h"
#include "gui/win32/resource_ids.h"
#include "gui/win32/win32_application.h"
#include "gui/win32/win32_control_surface.h"
#include "gui/win32/win32_main_dialog.h"
#include "platform/win32/utf16.h"
#include "protocol/soft_timers.h"
#include "settings/app_settings.h"
#include "window/control_ids.h"
#include "window_driver.h"

namespace brevant {
namespace {

using platform::Utf8FromWide;
using platform::WideFromUtf8;

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  return text;
}

// Runs `handle` on the next dialog box this thread activates, from within
// that box's own message loop once it is up.
class WhenDialogShown {
 public:
  // `main` is the window under test, which is a dialog box too.
  WhenDialogShown(HWND main, std::function<void(HWND)> handle)
      : main_(main), handle_(std::move(handle)) {
    current_ = this;
    hook_ = ::SetWindowsHookExW(WH_CBT, &OnCbt, nullptr, ::GetCurrentThreadId());
  }
  ~WhenDialogShown() {
    ::UnhookWindowsHookEx(hook_);
    current_ = nullptr;
  }
  int Count() const { return count_; }

 private:
  static LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && current_ != nullptr) {
      const HWND window = reinterpret_cast<HWND>(wParam);
      wchar_t name[16] = {};
      ::GetClassNameW(window, name, 16);
      if (std::wstring(name) == L"#32770" && window != current_->main_ &&
          window != current_->seen_) {
        ++current_->count_;
        current_->seen_ = window;
        ::SetTimer(window, 1, 0, &OnTimer);
      }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static void CALLBACK OnTimer(HWND window, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(window, id);
    if (current_ != nullptr) current_->handle_(window);
  }

  static inline WhenDialogShown* current_ = nullptr;
  HWND main_;
  std::function<void(HWND)> handle_;
  HHOOK hook_ = nullptr;
  HWND seen_ = nullptr;
  int count_ = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
  }

  void SetUp() override {
    ControllerOptions options;
    options.useSettings = false;  // no settings file: no error box at start
    dlg = std::make_unique<Win32MainDialog>(options);
    ASSERT_TRUE(dlg->Create());
    driver = std::make_unique<test::WindowDriver>(*dlg);
  }
  void TearDown() override {
    driver.reset();
    dlg.reset();
  }

  void ShowAndSettle() { dlg->Show(); }

  std::unique_ptr<Win32MainDialog> dlg;
  std::unique_ptr<test::WindowDriver> driver;
};

TEST_F(WindowTest, ControlsStandWhereTheTablePutsThemInTabOrder) {
  const HWND dialog = dlg->Handle();
  RECT client{};
  ::GetClientRect(dialog, &client);
  RECT size{0, 0, kDialogWidthDu, kDialogHeightDu};
  ::MapDialogRect(dialog, &size);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);
  EXPECT_EQ(Utf8FromWide(TextOf(dialog)), kDialogCaption);

  // The children in creation order, which is the template's and the tab
  // order, each where the table puts it.
  HWND child = ::GetWindow(dialog, GW_CHILD);
  std::vector<HWND> tabStops;
  for (const ControlSpec& c : DialogControls()) {
    SCOPED_TRACE(std::string(c.name) + " \"" + c.text + "\"");
    ASSERT_NE(child, nullptr);
    const int id = ::GetDlgCtrlID(child);
    if (c.id != 0) {
      EXPECT_EQ(id, c.id);
    } else {
      EXPECT_TRUE(id == -1 || id == 0xFFFF) << id;
    }
    // Position and size are converted each on its own, as the system does.
    RECT want{c.x, c.y, c.w, c.h};
    ::MapDialogRect(dialog, &want);
    want.right += want.left;
    want.bottom += want.top;
    RECT got{};
    ::GetWindowRect(child, &got);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    // A drop list's height is its closed height; the template's is the list's.
    if (c.kind != ControlKind::kDropList) {
      EXPECT_EQ(got.bottom, want.bottom);
    }
    if (c.style & kStyleTabStop) tabStops.push_back(child);
    child = ::GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, nullptr);

  // With every control enabled, Tab visits the tab stops in table order.
  for (HWND stop : tabStops) ::EnableWindow(stop, TRUE);
  HWND at = tabStops.front();
  for (std::size_t i = 1; i <= tabStops.size(); ++i) {
    at = ::GetNextDlgTabItem(dialog, at, FALSE);
    EXPECT_EQ(at, tabStops[i % tabStops.size()]) << "tab stop " << i;
  }
}

TEST_F(WindowTest, FirstShowPutsTheStartStateAndStatusLineInRed) {
  ShowAndSettle();
  EXPECT_EQ(driver->Text(IDC_STATUS), "Please select COM Port then Open port.");
  EXPECT_EQ(driver->PaintColor(IDC_STATUS), RGB(255, 0, 0));
  EXPECT_TRUE(driver->Enabled(IDC_BTN_OPEN_PORT));
  for (int id : {IDC_BTN_SW_CONNECT, IDC_BTN_OPEN_FW, IDC_EDIT_FILE, IDC_BTN_START, IDC_PROGRESS,
                 IDC_EDIT_FILE_SIZE, IDC_EDIT_CHECKSUM, IDC_EDIT_CB1, IDC_EDIT_CB2}) {
    EXPECT_FALSE(driver->Enabled(id)) << id;
  }
  EXPECT_EQ(driver->Text(IDC_EDIT_CB1), "----------------");
  EXPECT_EQ(driver->Text(IDC_TEXT_ID), "N/A");
  EXPECT_EQ(driver->FocusId(), IDC_BTN_OPEN_PORT);

  // The status font: Arial, a 25-unit cell, thin.
  const auto font =
      reinterpret_cast<HFONT>(::SendMessageW(driver->Control(IDC_STATUS), WM_GETFONT, 0, 0));
  LOGFONTW info{};
  ASSERT_TRUE(::GetObjectW(font, sizeof info, &info));
  EXPECT_EQ(info.lfHeight, 25);
  EXPECT_EQ(info.lfWeight, FW_THIN);
  EXPECT_STREQ(info.lfFaceName, L"Arial");
}

// The logo is painted 1:1 with its top-left corner at pixel (16, 14) of the
// client area.
TEST_F(WindowTest, LogoIsPaintedTopLeftAtItsOwnSize) {
  ShowAndSettle();
  const HBITMAP logo = ::LoadBitmapW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_LOGO));
  ASSERT_NE(logo, nullptr);
  BITMAP info{};
  ::GetObjectW(logo, sizeof info, &info);
  const HDC memory = ::CreateCompatibleDC(nullptr);
  const HGDIOBJ previous = ::SelectObject(memory, logo);
  const HDC window = ::GetDC(dlg->Handle());
  // Wherever no control stands over it (a dialog font with shorter
  // characters can bring the group box below up to the logo's last rows).
  int differ = 0;
  int compared = 0;
  for (int y = 0; y < info.bmHeight; y += 7) {
    for (int x = 0; x < info.bmWidth; x += 7) {
      const POINT at{16 + x, 14 + y};
      if (::ChildWindowFromPointEx(dlg->Handle(), at, CWP_SKIPINVISIBLE) != dlg->Handle()) continue;
      ++compared;
      if (::GetPixel(window, at.x, at.y) != ::GetPixel(memory, x, y)) ++differ;
    }
  }
  // Just outside the logo lies the dialog's own background.
  const COLORREF outside = ::GetPixel(window, 16 + info.bmWidth + 1, 14);
  ::ReleaseDC(dlg->Handle(), window);
  ::SelectObject(memory, previous);
  ::DeleteDC(memory);
  ::DeleteObject(logo);
  EXPECT_EQ(info.bmWidth, 100);
  EXPECT_EQ(info.bmHeight, 50);
  EXPECT_GT(compared, 80);
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(outside, ::GetSysColor(COLOR_3DFACE));
}

TEST_F(WindowTest, StatusLineTakesItsColourWithTheNextText) {
  ShowAndSettle();
  struct Case {
    StatusColor state;
    const char* text;
    COLORREF color;
  };
  for (const Case& c : {Case{StatusColor::kGreen, "green", RGB(73, 200, 73)},
                        Case{StatusColor::kRed, "red", RGB(255, 0, 0)}}) {
    dlg->Surface().SetStatusColor(c.state);
    dlg->Surface().SetStatusText(c.text);
    EXPECT_EQ(driver->Text(IDC_STATUS), c.text);
    EXPECT_EQ(driver->PaintColor(IDC_STATUS), c.color);
    // The checksum field is never coloured.
    EXPECT_NE(driver->PaintColor(IDC_EDIT_CHECKSUM), c.color);
  }
}

// Publishes `events` on a worker thread while the window's thread takes no
// message at all, and tells whether the worker got through them within 10 s.
// One that did not is let through by the window's message loop before this
// returns, so that it ends here.
bool PublishFromAWorkerWhileTheWindowWaits(test::WindowDriver& driver, Controller& controller,
                                           std::vector<WindowEvent> events) {
  struct Work {
    Controller* controller;
    std::vector<WindowEvent> events;
  } work{&controller, std::move(events)};
  const HANDLE worker = ::CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* w = static_cast<Work*>(p);
        for (const WindowEvent& e : w->events) w->controller->Publish(e);
        return 0;
      },
      &work, 0, nullptr);
  if (worker == nullptr) return false;
  const bool returned = ::WaitForSingleObject(worker, 10000) == WAIT_OBJECT_0;
  if (!returned) {
    driver.WaitUntil([&] { return ::WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; });
    ::WaitForSingleObject(worker, INFINITE);
  }
  ::CloseHandle(worker);
  return returned;
}

// The progress bar's position for `sent` of `total` bytes.
ev::BlockAcknowledged Acknowledged(std::uint32_t sent, std::uint32_t total) {
  return ev::BlockAcknowledged{0, sent, sent, total, false};
}

// A worker's events are rendered in order on the window's thread, once its
// message loop takes the drain message.
TEST_F(WindowTest, AWorkersEventsAreRenderedInOrderOnTheWindowsThread) {
  ShowAndSettle();
  ASSERT_TRUE(PublishFromAWorkerWhileTheWindowWaits(
      *driver, dlg->GetController(),
      {ev::ExecuteInformation{"from a worker", 1}, ev::UpdateReady{}, Acknowledged(1000, 512)}));
  EXPECT_TRUE(driver->WaitUntil(
      [&] { return driver->Enabled(IDC_BTN_START) && driver->Progress() == 100; }, 10000));
  EXPECT_EQ(driver->Text(IDC_TEXT_EXECUTE), "from a worker");
  EXPECT_EQ(driver->Text(IDC_STATUS), "Press [Start] to update F/W.");
  EXPECT_EQ(driver->PaintColor(IDC_STATUS), RGB(73, 200, 73));
  EXPECT_TRUE(driver->Enabled(IDC_BTN_START));
  EXPECT_EQ(driver->Progress(), 100);  // beyond the range: a full bar
}

TEST_F(WindowTest, AWorkerGoesOnWhileTheWindowTakesNoMessages) {
  ShowAndSettle();
  const std::string startStatus = driver->Text(IDC_STATUS);
  ASSERT_EQ(driver->Progress(), 0);
  ASSERT_FALSE(driver->Enabled(IDC_BTN_START));

  std::vector<std::wstring> boxes;
  std::string statusWhileBoxUp;
  WhenDialogShown answer(dlg->Handle(), [&](HWND b) {
    wchar_t t[256] = {};
    ::GetDlgItemTextW(b, 0xFFFF, t, 256);
    boxes.push_back(t);
    statusWhileBoxUp = driver->Text(IDC_STATUS);
    ::PostMessageW(b, WM_COMMAND, IDOK, 0);
  });
  ASSERT_TRUE(PublishFromAWorkerWhileTheWindowWaits(
      *driver, dlg->GetController(),
      {Acknowledged(512, 1280), ev::UpdateReady{}, ev::StartRefused{}, ev::DfuOn{}}));
  // Queued, not rendered: the window's thread has not looked at its messages.
  EXPECT_EQ(driver->Text(IDC_STATUS), startStatus);
  EXPECT_EQ(driver->Progress(), 0);
  EXPECT_FALSE(driver->Enabled(IDC_BTN_START));
  EXPECT_EQ(answer.Count(), 0);

  // The window's thread runs its loop: the events are rendered in order,
  // and those behind the error box while the box is up.
  EXPECT_TRUE(driver->WaitUntil(
      [&] {
        return answer.Count() == 1 && !boxes.empty() &&
               driver->Text(IDC_STATUS) == "DFU is Activated.";
      },
      10000));
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"No APROM file!"});
  EXPECT_EQ(statusWhileBoxUp, "DFU is Activated.");
  EXPECT_EQ(driver->Progress(), 40);
  EXPECT_TRUE(driver->Enabled(IDC_BTN_START));
  EXPECT_EQ(driver->PaintColor(IDC_STATUS), RGB(73, 200, 73));
}

TEST_F(WindowTest, TheWindowsOwnEventComesAfterTheWorkersQueuedBeforeIt) {
  ShowAndSettle();
  ASSERT_TRUE(PublishFromAWorkerWhileTheWindowWaits(
      *driver, dlg->GetController(), {ev::TimedOut{TMR_FW_BURN}, Acknowledged(100, 142)}));
  ASSERT_NE(driver->Text(IDC_STATUS), "TMR_FW_BURN Time out!");  // still queued

  dlg->GetController().Publish(ev::DfuOn{});
  EXPECT_EQ(driver->Progress(), 70);
  EXPECT_EQ(driver->Text(IDC_STATUS), "DFU is Activated.");
  EXPECT_EQ(driver->PaintColor(IDC_STATUS), RGB(73, 200, 73));

  // The drain message posted for the worker's events finds nothing left.
  EXPECT_TRUE(driver->WaitUntil(
      [] {
        MSG queued;
        return !::PeekMessageW(&queued, nullptr, Win32MainDialog::kDrainMessage,
                               Win32MainDialog::kDrainMessage, PM_NOREMOVE);
      },
      10000));
  EXPECT_EQ(driver->Text(IDC_STATUS), "DFU is Activated.");
  EXPECT_EQ(driver->PaintColor(IDC_STATUS), RGB(73, 200, 73));
}

TEST_F(WindowTest, AboutIspShowsTheAboutBox) {
  ShowAndSettle();
  std::wstring title, text;
  WhenDialogShown box(dlg->Handle(), [&](HWND b) {
    title = TextOf(b);
    wchar_t t[256] = {};
    ::GetDlgItemTextW(b, 0xFFFF, t, 256);
    text = t;
    ::PostMessageW(b, WM_COMMAND, IDOK, 0);
  });
  ::SendMessageW(dlg->Handle(), WM_COMMAND, MAKEWPARAM(ID_ABOUT_ISP, 0), 0);
  ASSERT_EQ(box.Count(), 1);
  EXPECT_EQ(title, L"About");
  EXPECT_EQ(Utf8FromWide(text), kAboutText);
}

TEST_F(WindowTest, FirmwareFileDialogOffersTheFiltersAndReturnsTheChoice) {
  ShowAndSettle();
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path folder = std::filesystem::path(temp) / L"brevant-dialog-test";
  std::filesystem::create_directories(folder);
  const std::filesystem::path chosen = folder / L"image.hex";
  std::ofstream(chosen) << ":00000001FF\n";

  std::vector<std::wstring> filters;
  std::wstring initialName, initialFolder;
  bool readOnlyChecked = false;
  WhenDialogShown chooser(dlg->Handle(), [&](HWND d) {
    const HWND types = ::GetDlgItem(d, cmb1);
    const int n = static_cast<int>(::SendMessageW(types, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      wchar_t t[128] = {};
      ::SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(t));
      filters.push_back(t);
    }
    wchar_t t[MAX_PATH] = {};
    ::GetDlgItemTextW(d, cmb13, t, MAX_PATH);
    initialName = t;
    ::SendMessageW(d, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(t));
    initialFolder = t;
    readOnlyChecked = ::IsDlgButtonChecked(d, chx1) == BST_CHECKED;
    ::SetDlgItemTextW(d, cmb13, chosen.c_str());
    ::PostMessageW(d, WM_COMMAND, IDOK, 0);
  });
  const auto result = dlg->Surface().ChooseFirmwareFile(Utf8FromWide(folder.wstring() + L"\\"));
  ASSERT_EQ(chooser.Count(), 1);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(WideFromUtf8(*result), chosen.wstring());
  EXPECT_EQ(filters, (std::vector<std::wstring>{L"Bin Files (*.bin)", L"Intel Hex Files (*.hex)",
                                                L"All Files (*.*)"}));
  EXPECT_EQ(initialName, L"QXFWAP.bin");
  EXPECT_EQ(std::filesystem::path(initialFolder), folder);
  EXPECT_TRUE(readOnlyChecked);

  std::filesystem::remove_all(folder);
}

// `brevant.exe FILE`: the file is opened as Open F/W opens it, and only a
// file that loads replaces the remembered one. The folder's name has a space,
// which the command line quotes.
TEST_F(WindowTest, FileOnTheCommandLineIsOpenedAsOpenFirmwareOpensIt) {
  struct Case {
    const char* name;
    const wchar_t* fileName;
    const char* content;
    bool loads;
    const char* size;
    std::wstring box;  // empty: none
  } cases[] = {
      {"an Intel HEX image",
       L"app.hex",
       ":0400000001020304F2\r\n:00000001FF\r\n",
       true,
       "4 Bytes",
       {}},
      {"a record checksum error", L"bad.hex", ":0400000001020304F3\r\n:00000001FF\r\n", false,
       "4 Bytes", L"Check sum error!"},
  };
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path folder = std::filesystem::path(temp) / L"brevant start test";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path remembered = folder / L"remembered.bin";
    const std::filesystem::path file = folder / c.fileName;
    std::ofstream(remembered, std::ios::binary) << "0123456789";
    std::ofstream(file, std::ios::binary) << c.content;
    const std::filesystem::path ini = folder / L"SettingAndPath.ini";
    ASSERT_TRUE(AppSettings::WriteFirmwarePath(ini, Utf8FromWide(remembered.wstring())));

    ControllerOptions options =
        WindowOptionsFromCommandLine((L"brevant.exe \"" + file.wstring() + L"\"").c_str());
    options.settingsPath = ini;
    options.extraPorts = "";
    driver.reset();
    dlg = std::make_unique<Win32MainDialog>(options);
    ASSERT_TRUE(dlg->Create());
    driver = std::make_unique<test::WindowDriver>(*dlg);
    std::vector<std::wstring> boxes;
    WhenDialogShown answer(dlg->Handle(), [&](HWND b) {
      wchar_t t[256] = {};
      ::GetDlgItemTextW(b, 0xFFFF, t, 256);
      boxes.push_back(t);
      ::PostMessageW(b, WM_COMMAND, IDOK, 0);
    });
    ShowAndSettle();

    EXPECT_EQ(boxes, c.box.empty() ? std::vector<std::wstring>{} : std::vector{c.box});
    EXPECT_EQ(WideFromUtf8(driver->Text(IDC_EDIT_FILE)), file.wstring());
    EXPECT_EQ(driver->Text(IDC_EDIT_FILE_SIZE), c.size);
    EXPECT_EQ(driver->Text(IDC_STATUS), "Please select COM Port then Open port.");
    EXPECT_EQ(WideFromUtf8(AppSettings::ReadFirmwarePath(ini)),
              (c.loads ? file : remembered).wstring());
    driver.reset();
    dlg.reset();
  }
  std::filesystem::remove_all(folder);
}

// Escape ends the window at once; Alt+F4, the system close command, closes
// the port first (which shows in the status line).
struct ClosingKey {
  const char* name;
  UINT key;
  bool alt;
  const char* status;
};

class ClosingKeyTest : public WindowTest, public ::testing::WithParamInterface<ClosingKey> {};

TEST_P(ClosingKeyTest, EndsTheWindow) {
  const ClosingKey& c = GetParam();
  ShowAndSettle();
  driver->PressKey(c.key, c.alt);
  // Alt+F4 arrives as a posted system command.
  driver->WaitUntil([&] { return dlg->Ended(); }, 5000);
  EXPECT_TRUE(dlg->Ended());
  EXPECT_FALSE(::IsWindowVisible(dlg->Handle()));
  EXPECT_EQ(driver->Text(IDC_STATUS), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ClosingKeyTest,
    ::testing::Values(ClosingKey{"Escape", VK_ESCAPE, false,
                                 "Please select COM Port then Open port."},
                      ClosingKey{"AltF4", VK_F4, true, "Hardward disconnected."}),
    [](const ::testing::TestParamInfo<ClosingKey>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brevant
