#include "window/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "image/sha256.h"
#include "settings/app_settings.h"
#include "sim/sim_harness.h"
#include "support/recording_surface.h"
#include "support/scratch_dir.h"
#include "support/ser2net_server.h"
#include "support/test_window_thread.h"

namespace brevant {
namespace {

using test::RecordingSurface;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Bytes(std::size_t n, unsigned seed = 3) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

// Enabled state and caption of the controls that the operator sees change,
// as one line: "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Start- BAR-".
std::string ControlsOf(RecordingSurface& r) {
  struct Item {
    const char* name;
    int id;
    bool caption;
  } items[] = {{"OP", IDC_BTN_OPEN_PORT, true},   {"LIST", IDC_COMBO_PORT, false},
               {"SW", IDC_BTN_SW_CONNECT, true},  {"FW", IDC_BTN_OPEN_FW, false},
               {"FILE", IDC_EDIT_FILE, false},    {"SIZE", IDC_EDIT_FILE_SIZE, false},
               {"SUM", IDC_EDIT_CHECKSUM, false}, {"START", IDC_BTN_START, true},
               {"BAR", IDC_PROGRESS, false}};
  std::string out;
  for (const auto& it : items) {
    const auto& c = r.controls[it.id];
    if (!out.empty()) out += ' ';
    out += it.name;
    if (it.caption) out += "=" + c.text;
    out += c.enabled ? '+' : '-';
  }
  return out;
}

// A surface whose controls start as the window's template has them, and the
// test's thread as the window's: the workers' events reach the surface when
// the test waits (WaitFor) or reads the controls (Controls).
struct Rig {
  testing::ScratchDir dir;
  simtest::SimProcess sim;
  test::TestWindowThread window;
  RecordingSurface surface;
  ControllerOptions options;
  std::unique_ptr<Controller> controller;

  // The command line's read interval (0) keeps the tests fast; the window's
  // own 200 ms rule is exercised by the whole-update test.
  explicit Rig(std::vector<std::string> simArgs = {"--baud", "0"}, bool startSim = true,
               std::optional<int> readIntervalMs = 0) {
    surface.controls[IDC_BTN_OPEN_PORT].text = "Open port";
    surface.controls[IDC_BTN_SW_CONNECT].text = "SW Connect";
    surface.controls[IDC_BTN_START].text = "Start";
    surface.controls[IDC_COMBO_PORT].enabled = false;
    ControllerOptions& o = options;
    o.settingsPath = dir / "SettingAndPath.ini";
    o.sysfsRoot = (dir / "no-sysfs").string();
    o.readIntervalMs = readIntervalMs;
    if (startSim) {
      EXPECT_TRUE(sim.Start(simArgs));
      o.extraPorts = sim.PortPath();
    } else {
      o.extraPorts = "";
    }
    controller = std::make_unique<Controller>(surface, window.Wake(), o);
  }
  ~Rig() {
    if (controller) controller->Shutdown();
  }

  // Serves the window's thread until `pred` holds over the surface, or the
  // time-out (a safety net for a broken test) passes; returns whether it held.
  template <class Pred>
  bool WaitFor(Pred pred, int timeoutMs = 10000) {
    return window.Serve([&] { controller->RunQueuedEvents(); }, [&] { return pred(surface); },
                        timeoutMs);
  }
  // The controls once the events queued so far are rendered.
  std::string Controls() {
    controller->RunQueuedEvents();
    return ControlsOf(surface);
  }
  // The workers change the controls one event at a time: wait until they
  // show `expected` (a safety time-out ends the wait), then compare.
  std::string SettledControls(const std::string& expected) {
    WaitFor([&](RecordingSurface& r) { return ControlsOf(r) == expected; }, 5000);
    return Controls();
  }

  bool WaitStatus(const std::string& text) {
    return WaitFor([&](RecordingSurface& s) {
      for (const auto& [t, c] : s.statusHistory)
        if (t == text) return true;
      return false;
    });
  }
  void StartUp() {
    controller->LoadRememberedFirmware();
    controller->ShowFirstTime();
  }
  void Connect() {
    controller->OnOpenPort();
    ASSERT_TRUE(controller->PortOpen());
    controller->OnSwConnect();
    ASSERT_TRUE(WaitStatus("DFU is Activated."));
    ASSERT_TRUE(WaitFor(
        [](RecordingSurface& s) { return s.controls[IDC_TEXT_EXECUTE].text == "SIM-1.0"; }));
  }
};

TEST(Controller, WholeUpdateWalksTheControlStates) {
  Rig rig({"--baud", "0"}, true, std::nullopt);
  const auto firmware = rig.dir.Write("app.bin", Bytes(1000));
  rig.StartUp();
  // First run: no settings file yet.
  ASSERT_EQ(rig.surface.errors,
            (std::vector<std::string>{"No such code file! Please check your project setting."}));
  EXPECT_EQ(rig.SettledControls(
                "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Start- BAR-"),
            "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Start- BAR-");
  EXPECT_EQ(rig.surface.statusText, "Please select COM Port then Open port.");
  EXPECT_EQ(rig.surface.ports, std::vector<std::string>{rig.sim.PortPath()});
  EXPECT_EQ(rig.surface.controls[IDC_EDIT_CB1].text, "----------------");

  rig.controller->OnOpenPort();
  EXPECT_EQ(rig.SettledControls(
                "OP=Close port+ LIST- SW=SW Connect+ FW- FILE- SIZE- SUM- START=Start- BAR-"),
            "OP=Close port+ LIST- SW=SW Connect+ FW- FILE- SIZE- SUM- START=Start- BAR-");
  EXPECT_EQ(rig.surface.statusText, "COM Port has opened.");

  rig.controller->OnSwConnect();
  ASSERT_TRUE(rig.WaitStatus("DFU is Activated."));
  ASSERT_TRUE(rig.WaitStatus("Press [Start] to update F/W."));
  // The execute information arrived first (the device's default order), so
  // it re-sent DFU on, and the device answered that with DFU on again.
  ASSERT_TRUE(rig.WaitFor([](RecordingSurface& s) {
    return s.statusHistory.back().first == "DFU is Activated." && s.statusHistory.size() >= 4;
  }));
  EXPECT_EQ(rig.SettledControls(
                "OP=Close port+ LIST- SW=SW Disconnect+ FW+ FILE+ SIZE+ SUM+ START=Start+ BAR+"),
            "OP=Close port+ LIST- SW=SW Disconnect+ FW+ FILE+ SIZE+ SUM+ START=Start+ BAR+");
  EXPECT_EQ(rig.controller->StatusLineColor(), StatusColor::kGreen);

  rig.surface.nextChoice = firmware.string();
  rig.controller->OnOpenFirmware();
  EXPECT_EQ(rig.surface.controls[IDC_EDIT_FILE_SIZE].text, "1000 Bytes");
  EXPECT_EQ(AppSettings::ReadFirmwarePath(rig.dir / "SettingAndPath.ini"), firmware.string());

  rig.controller->OnStart();
  ASSERT_TRUE(rig.WaitStatus("Finish. Press SW Disconnect button to execute."));
  ASSERT_TRUE(rig.WaitFor(
      [](RecordingSurface& s) { return s.controls[IDC_BTN_START].text == "Re-Start"; }));
  EXPECT_EQ(rig.surface.progressHistory, (std::vector<int>{0, 25, 51, 76, 103}));
  EXPECT_EQ(rig.SettledControls(
                "OP=Close port- LIST- SW=SW Disconnect+ FW+ FILE+ SIZE+ SUM+ START=Re-Start+ BAR+"),
            "OP=Close port- LIST- SW=SW Disconnect+ FW+ FILE+ SIZE+ SUM+ START=Re-Start+ BAR+");
  EXPECT_EQ(rig.controller->StatusLineColor(), StatusColor::kGreen);
  EXPECT_EQ(rig.controller->BlocksSent(), 4u);

  rig.controller->OnSwConnect();
  ASSERT_TRUE(rig.WaitStatus("DFU is Deactivated."));
  ASSERT_TRUE(rig.WaitFor(
      [](RecordingSurface& s) { return s.controls[IDC_BTN_SW_CONNECT].text == "SW Connect"; }));
  EXPECT_EQ(rig.SettledControls(
                "OP=Close port+ LIST- SW=SW Connect- FW- FILE- SIZE- SUM- START=Re-Start- BAR-"),
            "OP=Close port+ LIST- SW=SW Connect- FW- FILE- SIZE- SUM- START=Re-Start- BAR-");

  rig.controller->OnOpenPort();
  EXPECT_EQ(rig.SettledControls(
                "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Re-Start- BAR-"),
            "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Re-Start- BAR-");
  EXPECT_EQ(rig.surface.statusText, "Hardward disconnected.");
  EXPECT_EQ(rig.surface.progress, 0);
  EXPECT_EQ(AppSettings::ReadLastPort(rig.dir / "SettingAndPath.ini"), rig.sim.PortPath());

  const auto report = rig.sim.Stop();
  EXPECT_EQ(report.code, 0);
  const auto values = rig.sim.ReadReport();
  EXPECT_EQ(values.at("blocks_written"), "4");
  EXPECT_EQ(values.at("dfu_exited"), "true");
}

TEST(Controller, StartRefusesMissingAndOversizedImages) {
  Rig rig;
  rig.StartUp();
  rig.controller->OnStart();
  EXPECT_EQ(rig.surface.errors.back(), "No APROM file!");
  ASSERT_NO_FATAL_FAILURE(rig.Connect());

  struct Case {
    std::size_t size;
    const char* error;  // nullptr: accepted
  } cases[] = {{65537, "APROM size is too big!"}, {65536, nullptr}};
  for (const auto& c : cases) {
    rig.surface.errors.clear();
    const auto f = rig.dir.Write("img" + std::to_string(c.size) + ".bin", Bytes(c.size));
    rig.controller->OpenFirmwareChosen(f.string());
    const auto before = rig.Controls();
    rig.controller->OnStart();
    if (c.error) {
      EXPECT_EQ(rig.surface.errors, std::vector<std::string>{c.error});
      EXPECT_EQ(rig.Controls(), before);
    } else {
      EXPECT_TRUE(rig.surface.errors.empty());
      EXPECT_TRUE(rig.WaitStatus("Finish. Press SW Disconnect button to execute."));
      EXPECT_EQ(rig.controller->BlocksSent(), 256u);
    }
  }
  // A deleted file is refused although its image is still in memory.
  std::filesystem::remove(rig.dir / "img65536.bin");
  rig.controller->OnStart();
  EXPECT_EQ(rig.surface.errors.back(), "No APROM file!");
}

// Intel HEX files whose load fails although it leaves a nonzero size.
const char* const kFailingHex[][2] = {
    {"checksum error", ":0400000001020304F3\n:00000001FF\n"},
    {"no end record", ":0400000001020304F2\n"},
};

TEST(Controller, StartRefusesAnImageWhoseLastLoadFailed) {
  Rig rig;
  rig.StartUp();
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  const auto good = rig.dir.Write("good.bin", Bytes(512));
  for (const auto& [name, text] : kFailingHex) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(rig.controller->OpenFirmwareChosen(good.string()));
    const auto bad = rig.dir.Write("bad.hex", text);
    EXPECT_FALSE(rig.controller->OpenFirmwareChosen(bad.string()));
    // The fields still show what the failed load left.
    EXPECT_EQ(rig.surface.controls[IDC_EDIT_FILE_SIZE].text, "4 Bytes");
    rig.surface.errors.clear();
    const auto before = rig.Controls();
    rig.controller->OnStart();
    EXPECT_EQ(rig.surface.errors, std::vector<std::string>{"No APROM file!"});
    EXPECT_EQ(rig.Controls(), before);
  }
  // A good load makes it an image again.
  ASSERT_TRUE(rig.controller->OpenFirmwareChosen(good.string()));
  rig.controller->OnStart();
  ASSERT_TRUE(rig.WaitStatus("Finish. Press SW Disconnect button to execute."));
  rig.controller->Shutdown();
  rig.sim.Stop();
  const auto report = rig.sim.ReadReport();
  EXPECT_EQ(report.at("frames_received.erase"), "1");
  EXPECT_EQ(report.at("blocks_written"), "2");
}

TEST(Controller, ALoadAfterStartDoesNotChangeTheImageBeingSent) {
  Rig rig({"--baud", "0", "--erase-ms", "300"});
  rig.StartUp();
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  const std::string good = Bytes(512);
  ASSERT_TRUE(rig.controller->OpenFirmwareChosen(rig.dir.Write("good.bin", good).string()));
  rig.controller->OnStart();
  // The erase is under way when the image is replaced, by a failing load
  // and by another file: the transfer sends what Start took.
  EXPECT_FALSE(
      rig.controller->OpenFirmwareChosen(rig.dir.Write("bad.hex", kFailingHex[0][1]).string()));
  EXPECT_TRUE(
      rig.controller->OpenFirmwareChosen(rig.dir.Write("other.bin", Bytes(700, 9)).string()));
  ASSERT_TRUE(rig.WaitStatus("Finish. Press SW Disconnect button to execute."));
  rig.controller->Shutdown();
  rig.sim.Stop();
  const auto report = rig.sim.ReadReport();
  EXPECT_EQ(report.at("blocks_written"), "2");
  EXPECT_EQ(report.at("flash_sha256"),
            Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size())));
}

TEST(Controller, StartRefusesADeviceInANonzeroSystemModeWithoutErasing) {
  Rig rig({"--baud", "0", "--sysmode", "3"});
  rig.StartUp();
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  // The device's answers settle: the execute information, the system-mode
  // reply, and DFU on twice (the execute information re-sent DFU on).
  ASSERT_TRUE(rig.WaitFor([](RecordingSurface& s) {
    return std::count(
               s.statusHistory.begin(), s.statusHistory.end(),
               std::pair<std::string, StatusColor>{"DFU is Activated.", StatusColor::kGreen}) == 2;
  }));
  ASSERT_TRUE(rig.WaitStatus("System reject / Unknow command."));
  // The second DFU on's caption and button may still be on their way: wait
  // until both DFU on replies have set them.
  ASSERT_TRUE(rig.WaitFor([](RecordingSurface& r) {
    auto caption = std::find(r.calls.begin(), r.calls.end(), "text:1079=SW Disconnect");
    if (caption != r.calls.end()) {
      caption = std::find(caption + 1, r.calls.end(), "text:1079=SW Disconnect");
    }
    return caption != r.calls.end() &&
           std::find(caption, r.calls.end(), "enable:1079") != r.calls.end();
  }));
  ASSERT_TRUE(rig.controller->OpenFirmwareChosen(rig.dir.Write("fw.bin", Bytes(512)).string()));
  const auto before = rig.Controls();
  rig.surface.TakeCalls();
  rig.surface.errors.clear();
  rig.controller->OnStart();
  // The refusal comes from the protocol thread, once the bytes received so
  // far are read.
  ASSERT_TRUE(rig.WaitStatus("Device in system mode 3. Start refused."));
  EXPECT_EQ(
      rig.surface.TakeCalls(),
      (std::vector<std::string>{"colour:red", "status:Device in system mode 3. Start refused."}));
  EXPECT_TRUE(rig.surface.errors.empty());
  EXPECT_EQ(rig.Controls(), before);
  rig.controller->Shutdown();
  rig.sim.Stop();
  EXPECT_EQ(rig.sim.ReadReport().at("frames_received.erase"), "0");
}

// The reload after the execute information reads the firmware path and loads
// the image on the protocol thread while the window's thread chooses files.
// Run under the thread sanitizer, this shows any unguarded access.
TEST(Controller, ReloadOnTheProtocolThreadAndOpenFirmwareDoNotRace) {
  Rig rig;
  const std::string files[2] = {
      rig.dir.Write("a.bin", Bytes(300, 1)).string(),
      rig.dir.Write("b.hex", ":0400000001020304F2\n:00000001FF\n").string()};
  rig.StartUp();
  rig.surface.errors.clear();  // "No such code file! ...": nothing remembered
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  auto count = [&](const std::string& text) {
    int n = 0;
    rig.WaitFor([&](RecordingSurface& s) {
      n = static_cast<int>(std::count_if(s.statusHistory.begin(), s.statusHistory.end(),
                                         [&](const auto& entry) { return entry.first == text; }));
      return true;
    });
    return n;
  };
  // Waits until `text` has been shown `n` times and the SW Connect button
  // reads `caption`: the device's answers so far have all been handled.
  auto settled = [&](const std::string& text, int n, const std::string& caption) {
    return rig.WaitFor([&](RecordingSurface& s) {
      return std::count_if(s.statusHistory.begin(), s.statusHistory.end(),
                           [&](const auto& entry) { return entry.first == text; }) == n &&
             s.controls[IDC_BTN_SW_CONNECT].text == caption;
    });
  };
  int chosen = 0;
  for (int cycle = 0; cycle < 5; ++cycle) {
    // Each connect is answered with DFU on twice: once for the operator's
    // frame, once for the one the execute information sends again.
    ASSERT_TRUE(settled("DFU is Activated.", 2 * (cycle + 1), "SW Disconnect"));
    rig.controller->OnSwConnect();  // SW Disconnect
    ASSERT_TRUE(settled("DFU is Deactivated.", cycle + 1, "SW Connect"));
    // SW Connect: the device sends its execute information again, and the
    // engine reloads the image while this thread keeps choosing files.
    rig.controller->OnSwConnect();
    // At least one file is chosen each cycle, however soon the reload
    // ends on a loaded machine; more while it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      rig.controller->OpenFirmwareChosen(files[chosen++ % 2]);
      std::this_thread::yield();  // the protocol thread needs the same locks
    } while (count("Press [Start] to update F/W.") == cycle + 1 &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(count("Press [Start] to update F/W."), cycle + 2);
  }
  // Whatever the order, the image is one of the two files, whole.
  const auto image = rig.controller->Image();
  EXPECT_TRUE(image.size == 300 || image.size == 4) << image.size;
  EXPECT_TRUE(rig.surface.errors.empty());
}

TEST(Controller, SettingsAreWrittenOnlyWhenTheyChange) {
  Rig rig;
  const auto ini = rig.dir / "SettingAndPath.ini";
  const auto firmware = rig.dir.Write("Fw.bin", Bytes(10));
  AppSettings::WriteLastPort(ini, rig.sim.PortPath());
  AppSettings::WriteFirmwarePath(ini, firmware.string());
  rig.StartUp();
  EXPECT_TRUE(rig.surface.errors.empty());
  EXPECT_EQ(rig.controller->FirmwarePath(), firmware.string());
  EXPECT_EQ(rig.controller->Image().size, 10u);
  const auto written = std::filesystem::last_write_time(ini);
  const std::string contents = ReadFile(ini);

  // The remembered port was found: open and close write nothing.
  rig.controller->OnOpenPort();
  rig.controller->OnOpenPort();
  // The same file under another letter case writes nothing either.
  std::string upper = firmware.string();
  upper.replace(upper.size() - 6, 6, "FW.BIN");
  std::filesystem::copy_file(firmware, upper);
  rig.controller->OpenFirmwareChosen(upper);
  // A cancelled choice changes nothing.
  rig.surface.nextChoice.reset();
  rig.controller->OnOpenFirmware();
  EXPECT_EQ(ReadFile(ini), contents);
  EXPECT_EQ(std::filesystem::last_write_time(ini), written);
  EXPECT_EQ(rig.surface.calls.back(), "choose:" + rig.dir.Path().string() + "/");
}

// What the window shows of a firmware file.
struct FileShown {
  std::string file, size, checksum;
  std::vector<std::string> errors;
  bool tooBig = false;
  bool operator==(const FileShown&) const = default;
};

FileShown ShownOf(Rig& rig) {
  auto& c = rig.surface.controls;
  return {c[IDC_EDIT_FILE].text, c[IDC_EDIT_FILE_SIZE].text, c[IDC_EDIT_CHECKSUM].text,
          rig.surface.errors, rig.controller->ImageTooBig()};
}

std::ostream& operator<<(std::ostream& out, const FileShown& s) {
  out << s.file << " | " << s.size << " | " << s.checksum << (s.tooBig ? " | too big" : "");
  for (const auto& e : s.errors) out << " | box: " << e;
  return out;
}

// The window's FILE argument: the first show loads it as Open F/W loads a
// chosen file, and shows the same; only a good load replaces the remembered
// firmware, which is not loaded.
TEST(Controller, CommandLineFileIsOpenedAsOpenFirmwareOpensIt) {
  struct Case {
    const char* name;
    const char* fileName;
    std::string content;  // none: no such file
    bool loads;
    const char* size;  // the size field afterwards
    std::vector<std::string> errors;
  } cases[] = {
      {"a raw image", "app.bin", Bytes(300), true, "300 Bytes", {}},
      {"an Intel HEX image", "app.hex", ":0400000001020304F2\n:00000001FF\n", true, "4 Bytes", {}},
      {"a record checksum error",
       "bad.hex",
       kFailingHex[0][1],
       false,
       "4 Bytes",
       {"Check sum error!"}},
      {"too big", "big.bin", Bytes(0x20001), false, "131073 Bytes", {"File size is too big"}},
      {"a record after another's checksum",
       "joined.hex",
       ":0400000001020304F2:00000001FF\n",
       false,
       "0 Bytes",
       {}},
      {"no such file", "gone.bin", "", false, "0 Bytes", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({}, /*startSim=*/false);
    const auto ini = rig.dir / "SettingAndPath.ini";
    const auto remembered = rig.dir.Write("remembered.bin", Bytes(10));
    ASSERT_TRUE(AppSettings::WriteFirmwarePath(ini, remembered.string()));
    const auto file =
        c.content.empty() ? rig.dir / c.fileName : rig.dir.Write(c.fileName, c.content);
    rig.options.firmwareFile = file.string();
    rig.controller = std::make_unique<Controller>(rig.surface, rig.window.Wake(), rig.options);

    // Before the window shows, nothing is loaded and nothing is said.
    rig.controller->LoadRememberedFirmware();
    EXPECT_TRUE(rig.surface.errors.empty());
    EXPECT_EQ(rig.controller->Image().size, 0u);
    rig.controller->ShowFirstTime();
    const FileShown atStart = ShownOf(rig);
    EXPECT_EQ(atStart.file, file.string());
    EXPECT_EQ(atStart.size, c.size);
    EXPECT_EQ(atStart.errors, c.errors);
    EXPECT_EQ(rig.surface.statusText, "Please select COM Port then Open port.");
    EXPECT_EQ(rig.controller->FirmwarePath(), file.string());
    EXPECT_EQ(AppSettings::ReadFirmwarePath(ini), c.loads ? file.string() : remembered.string());

    // The same file chosen with Open F/W in a window started without one.
    Rig chosen({}, /*startSim=*/false);
    chosen.StartUp();
    chosen.surface.errors.clear();
    EXPECT_EQ(chosen.controller->OpenFirmwareChosen(file.string()), c.loads);
    EXPECT_EQ(atStart, ShownOf(chosen));
  }
}

TEST(Controller, RelativeCommandLineFileIsRememberedWhole) {
  Rig rig({}, /*startSim=*/false);
  const auto file = rig.dir.Write("app.bin", Bytes(20));
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(rig.dir.Path());
  const std::string whole = (std::filesystem::current_path() / "app.bin").string();
  rig.options.firmwareFile = "app.bin";
  rig.controller = std::make_unique<Controller>(rig.surface, rig.window.Wake(), rig.options);
  rig.StartUp();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(rig.controller->Image().size, 20u);
  EXPECT_EQ(rig.surface.controls[IDC_EDIT_FILE].text, whole);
  EXPECT_EQ(AppSettings::ReadFirmwarePath(rig.dir / "SettingAndPath.ini"), whole);
  EXPECT_TRUE(std::filesystem::equivalent(whole, file));
}

TEST(Controller, OpenPortWithNoPortListedDoesNotFault) {
  Rig rig({}, /*startSim=*/false);
  rig.StartUp();
  EXPECT_EQ(rig.surface.PortCount(), 0);
  EXPECT_FALSE(rig.surface.controls[IDC_COMBO_PORT].enabled);
  rig.controller->OnOpenPort();
  EXPECT_FALSE(rig.controller->PortOpen());
  EXPECT_TRUE(rig.surface.controls[IDC_BTN_OPEN_PORT].enabled);
  EXPECT_EQ(rig.surface.statusText, "No COM port to open.");
}

TEST(Controller, PortThatCannotBeOpenedShowsTheFailure) {
  Rig rig({}, /*startSim=*/false);
  rig.surface.AddPort("/dev/brevant-no-such-port");
  rig.StartUp();
  rig.surface.SelectPort(0);
  rig.controller->OnOpenPort();
  EXPECT_FALSE(rig.controller->PortOpen());
  EXPECT_EQ(rig.surface.errors.back(), "Failed to open /dev/brevant-no-such-port");
  EXPECT_TRUE(rig.surface.controls[IDC_BTN_OPEN_PORT].enabled);
  EXPECT_TRUE(rig.surface.controls[IDC_COMBO_PORT].enabled);
}

TEST(Controller, SilentDeviceTimesOutAfterStart) {
  Rig rig({"--baud", "0", "--erase-ms", "100000"});
  const auto f = rig.dir.Write("a.bin", Bytes(512));
  rig.StartUp();
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  rig.controller->OpenFirmwareChosen(f.string());
  rig.controller->OnStart();
  ASSERT_TRUE(rig.WaitStatus("TMR_FW_BURN Time out!"));
  EXPECT_EQ(rig.controller->StatusLineColor(), StatusColor::kRed);
}

TEST(Controller, ShutdownDuringATransferStopsTheWorkers) {
  Rig rig({"--baud", "115200"});
  const auto f = rig.dir.Write("big.bin", Bytes(65536));
  rig.StartUp();
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  rig.controller->OpenFirmwareChosen(f.string());
  rig.controller->OnStart();
  ASSERT_TRUE(rig.WaitStatus("F/W updating..."));
  rig.controller->Shutdown();
  const auto sent = rig.controller->BlocksSent();
  EXPECT_LT(sent, 256u);
  rig.controller.reset();
}

// The window's path on a board behind a serial server: the port list shows
// the network port given in the extra ports, and the update runs on it.
TEST(Controller, UpdatesABoardBehindASerialServer) {
  if (test::Ser2netServer::Program().empty()) {
    GTEST_SKIP() << "ser2net is not installed (scripts/setup installs it): NOT tested";
  }
  Rig rig({}, /*startSim=*/false);
  ASSERT_TRUE(rig.sim.Start({"--baud", "0"}));
  test::Ser2netServer server(rig.dir.Path());
  ASSERT_TRUE(server.Start(rig.sim.PortPath(), test::Ser2netServer::Protocol::Rfc2217))
      << server.Log();
  ControllerOptions o;
  o.settingsPath = rig.dir / "SettingAndPath.ini";
  o.sysfsRoot = (rig.dir / "no-sysfs").string();
  o.extraPorts = server.PortName() + ":/dev/brevant-no-such-port";
  rig.controller = std::make_unique<Controller>(rig.surface, rig.window.Wake(), o);
  const auto firmware = rig.dir.Write("app.bin", Bytes(1000));

  rig.StartUp();
  // The drop list is sorted.
  ASSERT_EQ(rig.surface.ports,
            (std::vector<std::string>{"/dev/brevant-no-such-port", server.PortName()}));
  rig.surface.SelectPort(1);
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  rig.controller->OpenFirmwareChosen(firmware.string());
  rig.controller->OnStart();
  ASSERT_TRUE(rig.WaitStatus("Finish. Press SW Disconnect button to execute."));
  rig.controller->OnOpenPort();
  EXPECT_EQ(rig.surface.statusText, "Hardward disconnected.");
  rig.controller->Shutdown();
  server.Stop();
  rig.sim.Stop();
  EXPECT_EQ(rig.sim.ReadReport().at("blocks_written"), "4");
}

}  // namespace
}  // namespace brevant
