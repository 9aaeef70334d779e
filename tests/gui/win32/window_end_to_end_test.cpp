// The Win32 window against the device simulator, which scripts/test-windows
// runs on a Linux pseudo-terminal mapped into wine as a COM port:
//   BREVANT_SIM_PORT  the COM port the simulator answers on
//   BREVANT_FIRMWARE  the image to flash (the script checks the simulator's
//                     flash against it afterwards)
//   BREVANT_SCREENSHOT  optional: a BMP of the window in the middle of the
//                     update is written there
// Each test leaves the device as the next one needs it, except the closing
// tests, which leave it in the middle of a transfer: the script gives each of
// those a simulator of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "gui/win32/win32_main_dialog.h"
#include "platform/win32/utf16.h"
#include "settings/app_settings.h"
#include "window/control_ids.h"
#include "window_driver.h"

namespace brevant {
namespace {

using platform::Utf8FromWide;
using platform::WideFromUtf8;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(73, 200, 73);

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::filesystem::path ScratchDir(const wchar_t* name) {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const auto dir = std::filesystem::path(temp) /
                   (std::wstring(name) + L"-" + std::to_wstring(::GetCurrentProcessId()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

class WindowEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
  }

  void SetUp() override {
    port = Env("BREVANT_SIM_PORT");
    firmware = Env("BREVANT_FIRMWARE");
    if (port.empty() || firmware.empty()) {
      GTEST_SKIP()
          << "BREVANT_SIM_PORT and BREVANT_FIRMWARE not set (scripts/test-windows sets them)";
    }
    dir = ScratchDir(L"brevant-end-to-end");
    // The remembered image and port: no error box at start, the simulator's
    // port selected.
    settings = dir / "SettingAndPath.ini";
    ASSERT_TRUE(AppSettings::WriteFirmwarePath(settings, firmware));
    ASSERT_TRUE(AppSettings::WriteLastPort(settings, port));
  }
  void TearDown() override {
    driver.reset();
    dlg.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  void OpenWindow() {
    ControllerOptions options;
    options.settingsPath = settings;
    // Replies are read as soon as they are whole.
    options.readIntervalMs = 5;
    dlg = std::make_unique<Win32MainDialog>(options);
    ASSERT_TRUE(dlg->Create());
    driver = std::make_unique<test::WindowDriver>(*dlg);
    dlg->Show();
    ::SetForegroundWindow(dlg->Handle());
    ASSERT_EQ(Text(IDC_COMBO_PORT), port);
  }

  std::string Text(int id) const { return driver->Text(id); }
  bool On(int id) const { return driver->Enabled(id); }
  void Click(int id) {
    ASSERT_TRUE(On(id)) << id;
    driver->Click(id);
  }

  // One row of the table of control states; "" for a caption or text not
  // checked. Enabled states are given for every control.
  struct Row {
    bool openPort;
    const char* openPortCaption;
    bool portList, swConnect;
    const char* swConnectCaption;
    bool openFw, path, sizeFields, start;
    const char* startCaption;
    bool progress;
    COLORREF statusColor;
  };
  // What differs from the row; "" when the window shows it.
  std::string RowDiff(const Row& r) {
    std::string diff;
    auto on = [&](const char* what, int id, bool want) {
      if (On(id) != want) diff += std::string(what) + (want ? " not enabled; " : " enabled; ");
    };
    auto text = [&](const char* what, int id, const char* want) {
      if (*want && Text(id) != want) diff += std::string(what) + " reads \"" + Text(id) + "\"; ";
    };
    on("Open port", IDC_BTN_OPEN_PORT, r.openPort);
    text("Open port", IDC_BTN_OPEN_PORT, r.openPortCaption);
    on("port list", IDC_COMBO_PORT, r.portList);
    on("SW Connect", IDC_BTN_SW_CONNECT, r.swConnect);
    text("SW Connect", IDC_BTN_SW_CONNECT, r.swConnectCaption);
    on("Open F/W", IDC_BTN_OPEN_FW, r.openFw);
    on("path", IDC_EDIT_FILE, r.path);
    on("size", IDC_EDIT_FILE_SIZE, r.sizeFields);
    on("checksum", IDC_EDIT_CHECKSUM, r.sizeFields);
    on("Start", IDC_BTN_START, r.start);
    text("Start", IDC_BTN_START, r.startCaption);
    on("progress bar", IDC_PROGRESS, r.progress);
    if (driver->PaintColor(IDC_STATUS) != r.statusColor) diff += "status colour; ";
    // Throughout: CB1 and CB2 off with their hyphens, ID "N/A".
    on("CB1", IDC_EDIT_CB1, false);
    on("CB2", IDC_EDIT_CB2, false);
    text("CB2", IDC_EDIT_CB2, "----------------");
    text("ID", IDC_TEXT_ID, "N/A");
    return diff;
  }
  void ExpectRow(const Row& r) { EXPECT_EQ(RowDiff(r), ""); }
  // The device's answer changes the window from a worker: wait for the
  // status text and the whole row.
  void ExpectRowAfterAnswer(const char* status, const Row& r) {
    EXPECT_TRUE(driver->WaitUntil([&] { return Text(IDC_STATUS) == status && RowDiff(r).empty(); }))
        << "status \"" << Text(IDC_STATUS) << "\"; " << RowDiff(r);
  }

  bool ExecuteInformationArrived() {
    return Text(IDC_BTN_SW_CONNECT) == "SW Disconnect" && On(IDC_BTN_START) &&
           Text(IDC_TEXT_EXECUTE) != "N/A";
  }

  void SwitchDfuOff() {
    Click(IDC_BTN_SW_CONNECT);
    ASSERT_TRUE(driver->WaitUntil([&] {
      return Text(IDC_STATUS) == "DFU is Deactivated." && Text(IDC_BTN_SW_CONNECT) == "SW Connect";
    })) << Text(IDC_STATUS);
  }

  std::string port, firmware;
  std::filesystem::path dir, settings;
  std::unique_ptr<Win32MainDialog> dlg;
  std::unique_ptr<test::WindowDriver> driver;
};

// Enter presses Open port; Tab then reaches SW Connect and Space presses it;
// once the execute information is in, Tab reaches Start.
TEST_F(WindowEndToEnd, KeyboardOpensThePortAndConnects) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_EQ(driver->FocusId(), IDC_BTN_OPEN_PORT);
  driver->PressKey(VK_RETURN);
  EXPECT_EQ(Text(IDC_STATUS), "COM Port has opened.");
  ASSERT_EQ(Text(IDC_BTN_OPEN_PORT), "Close port");

  driver->PressKey(VK_TAB);
  ASSERT_EQ(driver->FocusId(), IDC_BTN_SW_CONNECT);
  driver->PressKey(VK_SPACE);
  ASSERT_TRUE(driver->WaitUntil([&] { return ExecuteInformationArrived(); })) << Text(IDC_STATUS);
  driver->PressKey(VK_TAB);
  EXPECT_EQ(driver->FocusId(), IDC_BTN_START);

  // Leave the device out of DFU mode for the next test.
  ASSERT_NO_FATAL_FAILURE(SwitchDfuOff());
  driver->PressKey(VK_ESCAPE);
  EXPECT_TRUE(dlg->Ended());
}

// Open port, SW Connect, Start, SW Disconnect, Close port, checking the
// control states after each step.
TEST_F(WindowEndToEnd, WholeUpdateThroughTheButtons) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  EXPECT_EQ(Text(IDC_STATUS), "Please select COM Port then Open port.");
  EXPECT_EQ(Text(IDC_EDIT_FILE), firmware);
  EXPECT_EQ(Text(IDC_EDIT_FILE_SIZE), "");
  EXPECT_EQ(driver->Progress(), 0);
  ExpectRow({true, "Open port", true, false, "SW Connect", false, false, false, false, "Start",
             false, kRed});

  Click(IDC_BTN_OPEN_PORT);
  EXPECT_EQ(Text(IDC_STATUS), "COM Port has opened.");
  ExpectRow({true, "Close port", false, true, "", false, false, false, false, "", false, kRed});

  Click(IDC_BTN_SW_CONNECT);
  ASSERT_TRUE(driver->WaitUntil([&] {
    return ExecuteInformationArrived() && Text(IDC_STATUS) == "DFU is Activated.";
  })) << Text(IDC_STATUS);
  EXPECT_FALSE(Text(IDC_EDIT_FILE_SIZE).empty());
  EXPECT_FALSE(Text(IDC_EDIT_CHECKSUM).empty());
  ExpectRow(
      {true, "", false, true, "SW Disconnect", true, true, true, true, "Start", true, kGreen});

  // The file-size field is red while the chosen image is too big.
  const auto big = dir / "big.bin";
  std::ofstream(big, std::ios::binary).close();
  std::filesystem::resize_file(big, 65537);
  dlg->GetController().OpenFirmwareChosen(big.string());
  EXPECT_EQ(driver->PaintColor(IDC_EDIT_FILE_SIZE), kRed);
  dlg->GetController().OpenFirmwareChosen(firmware);
  EXPECT_NE(driver->PaintColor(IDC_EDIT_FILE_SIZE), kRed);

  const std::string shot = Env("BREVANT_SCREENSHOT");
  bool shotTaken = false;
  Click(IDC_BTN_START);
  // The erase goes out from the protocol thread, which then disables the
  // port and file buttons.
  const Row erasing{false, "", false, true, "", false, true, true, true, "", true, kRed};
  EXPECT_TRUE(driver->WaitUntil([&] { return RowDiff(erasing).empty(); })) << RowDiff(erasing);
  const Row finished{false, "", false, true, "", true, true, true, true, "Re-Start", true, kGreen};
  ASSERT_TRUE(driver->WaitUntil([&] {
    if (!shot.empty() && !shotTaken && driver->Progress() >= 40) {
      shotTaken = test::CaptureWindow(dlg->Handle(), shot);
    }
    return Text(IDC_STATUS) == "Finish. Press SW Disconnect button to execute." &&
           RowDiff(finished).empty();
  })) << Text(IDC_STATUS)
      << " at " << driver->Progress() << "%; " << RowDiff(finished);
  EXPECT_EQ(driver->Progress(), 100);
  if (!shot.empty()) {
    EXPECT_TRUE(shotTaken);
  }

  Click(IDC_BTN_SW_CONNECT);
  ExpectRowAfterAnswer("DFU is Deactivated.",
                       {true, "Close port", false, false, "SW Connect", false, false, false, false,
                        "Re-Start", false, kRed});

  Click(IDC_BTN_OPEN_PORT);
  EXPECT_EQ(Text(IDC_STATUS), "Hardward disconnected.");
  EXPECT_EQ(driver->Progress(), 0);
  ExpectRow({true, "Open port", true, false, "SW Connect", false, false, false, false, "Re-Start",
             false, kRed});
}

// --- brevant.exe as its own process -----------------------------------------

// A control's text in another process, asked of the control itself
// (GetWindowText would give only the caption the system keeps).
std::wstring TextOf(HWND window) {
  wchar_t text[256] = {};
  ::SendMessageW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return text;
}

struct FoundWindow {
  DWORD process;
  HWND window;
};

BOOL CALLBACK FindMainWindow(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<FoundWindow*>(param);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process == found->process && ::IsWindowVisible(window) &&
      ::GetDlgItem(window, IDC_BTN_OPEN_PORT) != nullptr) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

class ProgramEndToEnd : public WindowEndToEnd {
 protected:
  void TearDown() override {
    if (process.hProcess != nullptr) {
      if (::WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
      }
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    WindowEndToEnd::TearDown();
  }

  // brevant.exe copied beside a settings file that remembers the image but
  // no port, started, and the simulator's port chosen in its window.
  void StartProgram() {
    std::filesystem::remove(settings);
    ASSERT_TRUE(AppSettings::WriteFirmwarePath(settings, firmware));
    const auto program = dir / "brevant.exe";
    std::wstring source = WideFromUtf8(BREVANT_EXE);
    for (auto& c : source) {
      if (c == L'/') c = L'\\';
    }
    ASSERT_TRUE(::CopyFileW(source.c_str(), program.c_str(), FALSE));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    ASSERT_TRUE(::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, dir.c_str(), &startup, &process));
    FoundWindow found{process.dwProcessId, nullptr};
    ASSERT_TRUE(PollUntil([&] {
      ::EnumWindows(&FindMainWindow, reinterpret_cast<LPARAM>(&found));
      return found.window != nullptr && TextOf(::GetDlgItem(found.window, IDC_STATUS)) ==
                                            L"Please select COM Port then Open port.";
    }));
    window = found.window;
    const std::wstring wide = WideFromUtf8(port);
    ::SendMessageW(Item(IDC_COMBO_PORT), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(wide.c_str()));
    ASSERT_EQ(TextOf(Item(IDC_COMBO_PORT)), wide);
  }

  HWND Item(int id) const { return ::GetDlgItem(window, id); }

  // Another process's window changes without telling this one: look every
  // 20 ms, for at most 30 s, and give up early when the program ends.
  bool PollUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) {
      if (done()) return true;
      if (::WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) return done();
    }
    return false;
  }

  // Open port, SW Connect, Start; returns once blocks are going out.
  void StartAnUpdate() {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ::SendMessageW(Item(IDC_BTN_OPEN_PORT), BM_CLICK, 0, 0);
    ASSERT_EQ(TextOf(Item(IDC_BTN_OPEN_PORT)), L"Close port");
    ::SendMessageW(Item(IDC_BTN_SW_CONNECT), BM_CLICK, 0, 0);
    ASSERT_TRUE(PollUntil([&] { return ::IsWindowEnabled(Item(IDC_BTN_START)) != FALSE; }));
    ::SendMessageW(Item(IDC_BTN_START), BM_CLICK, 0, 0);
    ASSERT_TRUE(PollUntil([&] { return ::SendMessageW(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0) > 0; }))
        << Utf8FromWide(TextOf(Item(IDC_STATUS)));
    ASSERT_LT(::SendMessageW(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), 100);
  }

  // Closing the window ends the process within a second.
  void ExpectEndsWithinASecond() {
    const ULONGLONG before = ::GetTickCount64();
    const DWORD ended = ::WaitForSingleObject(process.hProcess, 1000);
    EXPECT_EQ(ended, WAIT_OBJECT_0) << "still running after 1 s";
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    std::printf("brevant.exe ended %llu ms after the close\n", ::GetTickCount64() - before);
  }

  PROCESS_INFORMATION process{};
  HWND window = nullptr;
};

// The close box and Alt+F4 are the system close command: it closes the port
// and remembers it in the settings file beside the program.
TEST_F(ProgramEndToEnd, ClosingBySystemCommandDuringATransfer) {
  ASSERT_NO_FATAL_FAILURE(StartAnUpdate());
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  ExpectEndsWithinASecond();
  EXPECT_EQ(AppSettings::ReadLastPort(settings), port);
}

TEST_F(ProgramEndToEnd, ClosingByEscapeDuringATransfer) {
  ASSERT_NO_FATAL_FAILURE(StartAnUpdate());
  // A key goes to the control with the focus; the dialog manager turns
  // Escape into the window's cancel.
  ::PostMessageW(Item(IDC_BTN_START), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  ExpectEndsWithinASecond();
  // Escape leaves the port's name unsaved.
  EXPECT_EQ(AppSettings::ReadLastPort(settings), "");
}

}  // namespace
}  // namespace brevant
