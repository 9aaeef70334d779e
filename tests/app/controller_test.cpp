/*
 * Drives Controller through its commands and checks what reaches a recording surface, the settings
 * file and a simulated device. Rig wires these together; a test calls StartUp first and then,
 * where it needs a device ready for the update, Connect. The workers change the surface from their
 * own threads, so checks after an asynchronous step first wait for a status text, a caption or a
 * whole line of control states. The last test runs a controller without a surface and compares the
 * events that EventLog collects.
 */
#include "app/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "settings/app_settings.h"
#include "sim/sim_harness.h"
#include "support/recording_surface.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using test::RecordingSurface;

// Binary mode keeps the bytes unchanged, so two reads can be compared exactly. A file that cannot
// be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A repeatable pattern: with the default seed the bytes start 3, 34, 65, and the sequence repeats
// after 256 bytes.
std::string Bytes(std::size_t n, unsigned seed = 3) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

// Enabled state and caption of the controls that the operator sees change,
// as one line: "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Start- BAR-".
std::string ControlsLocked(RecordingSurface& r);

std::string Controls(RecordingSurface& s) {
  std::string out;
  // The predicate returns true at once, so nothing is waited for; WaitFor is used only to run
  // ControlsLocked inside its predicate, as SettledControls does too.
  s.WaitFor([&](RecordingSurface& r) {
    out = ControlsLocked(r);
    return true;
  });
  return out;
}

// The workers change the controls one call at a time: wait until they show
// `expected` (a safety time-out ends the wait), then compare.
std::string SettledControls(RecordingSurface& s, const std::string& expected) {
  // The result of the wait is dropped on purpose: after a time-out the line read next is the
  // actual state, and the caller's comparison prints how it differs.
  s.WaitFor([&](RecordingSurface& r) { return ControlsLocked(r) == expected; }, 5000);
  return Controls(s);
}

std::string ControlsLocked(RecordingSurface& r) {
  // The order of the items is the order in the line, and the caption flag decides whether the text
  // is included. Changing either means changing the expected strings in the tests.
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

// A surface whose controls start as the window's template has them.
struct Rig {
  // Members are destroyed in reverse order, so the controller goes before the surface it refers
  // to, and the scratch directory goes last.
  testing::ScratchDir dir;
  simtest::SimProcess sim;
  RecordingSurface surface;
  std::unique_ptr<Controller> controller;

  // The command line's read interval (0) keeps the tests fast; the window's
  // own 200 ms rule is exercised by the whole-update test.
  explicit Rig(std::vector<std::string> simArgs = {"--baud", "0"}, bool startSim = true,
               std::optional<int> readIntervalMs = 0) {
    surface.controls[IDC_BTN_OPEN_PORT].text = "Open port";
    surface.controls[IDC_BTN_SW_CONNECT].text = "SW Connect";
    surface.controls[IDC_BTN_START].text = "Start";
    // Starts disabled, so a list that shows as enabled after StartUp was enabled by the
    // controller's events.
    surface.controls[IDC_COMBO_PORT].enabled = false;
    ControllerOptions o;
    o.settingsPath = dir / "SettingAndPath.ini";
    // Nothing here creates this directory, which keeps the serial ports of the host machine out of
    // the list.
    o.sysfsRoot = (dir / "no-sysfs").string();
    o.readIntervalMs = readIntervalMs;
    if (startSim) {
      // A constructor cannot use ASSERT_TRUE, because that macro returns from the function; a
      // failed start is recorded and construction goes on.
      EXPECT_TRUE(sim.Start(simArgs));
      o.extraPorts = sim.PortPath();
    } else {
      // The option gets a value here too, since leaving it unset would bring in the ports named by
      // the environment variable BREVANT_EXTRA_PORTS.
      o.extraPorts = "";
    }
    controller = std::make_unique<Controller>(surface, o);
  }
  ~Rig() {
    // The pointer is null when a test has already destroyed the controller. Stopping the workers
    // here means they are gone before any member is destroyed.
    if (controller) controller->Shutdown();
  }

  // Searches the whole history, so a text that was soon replaced is still found. For the same
  // reason, a second wait for a text that has already appeared returns at once.
  bool WaitStatus(const std::string& text) {
    return surface.WaitFor([&](RecordingSurface& s) {
      for (const auto& [t, c] : s.statusHistory)
        if (t == text) return true;
      return false;
    });
  }
  void StartUp() {
    controller->OnInitDialog();
    controller->OnShowWindow();
  }
  // A fatal assertion here returns only from Connect, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Connect() {
    controller->OnOpenPort();
    ASSERT_TRUE(controller->PortOpen());
    controller->OnSwConnect();
    ASSERT_TRUE(WaitStatus("DFU is Activated."));
    // The DFU status and the execute text come from separate events, so both are awaited before
    // the test goes on.
    ASSERT_TRUE(surface.WaitFor(
        [](RecordingSurface& s) { return s.controls[IDC_TEXT_EXECUTE].text == "SIM-1.0"; }));
  }
};

// Follows one update from a first run without settings to the closed port, comparing the whole
// line of control states after each stage. The unset read interval leaves the link's own timing in
// force.
TEST(Controller, WholeUpdateWalksTheControlStates) {
  Rig rig({"--baud", "0"}, true, std::nullopt);
  const auto firmware = rig.dir.Write("app.bin", Bytes(1000));
  rig.StartUp();
  // First run: no settings file yet.
  ASSERT_EQ(rig.surface.errors,
            (std::vector<std::string>{"No such code file! Please check your project setting."}));
  EXPECT_EQ(
      SettledControls(rig.surface,
                      "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Start- BAR-"),
      "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Start- BAR-");
  EXPECT_EQ(rig.surface.statusText, "Please select COM Port then Open port.");
  EXPECT_EQ(rig.surface.ports, std::vector<std::string>{rig.sim.PortPath()});
  EXPECT_EQ(rig.surface.controls[IDC_EDIT_CB1].text, "----------------");

  rig.controller->OnOpenPort();
  EXPECT_EQ(
      SettledControls(rig.surface,
                      "OP=Close port+ LIST- SW=SW Connect+ FW- FILE- SIZE- SUM- START=Start- BAR-"),
      "OP=Close port+ LIST- SW=SW Connect+ FW- FILE- SIZE- SUM- START=Start- BAR-");
  EXPECT_EQ(rig.surface.statusText, "COM Port has opened.");

  rig.controller->OnSwConnect();
  ASSERT_TRUE(rig.WaitStatus("DFU is Activated."));
  ASSERT_TRUE(rig.WaitStatus("Press [Start] to update F/W."));
  // The execute information arrived first (the device's default order), so
  // it re-sent DFU on, and the device answered that with DFU on again.
  ASSERT_TRUE(rig.surface.WaitFor([](RecordingSurface& s) {
    // The earlier statuses on this path are the request to select a port, the opened port and the
    // [Start] prompt. Four entries ending in the DFU text therefore mean that the DFU answer came
    // after the prompt.
    return s.statusHistory.back().first == "DFU is Activated." && s.statusHistory.size() >= 4;
  }));
  EXPECT_EQ(SettledControls(
                rig.surface,
                "OP=Close port+ LIST- SW=SW Disconnect+ FW+ FILE+ SIZE+ SUM+ START=Start+ BAR+"),
            "OP=Close port+ LIST- SW=SW Disconnect+ FW+ FILE+ SIZE+ SUM+ START=Start+ BAR+");
  EXPECT_EQ(rig.controller->StatusColor(), 2);

  // The path the surface will answer with when the command asks the operator for a file.
  rig.surface.nextChoice = firmware.string();
  rig.controller->OnOpenFirmware();
  EXPECT_EQ(rig.surface.controls[IDC_EDIT_FILE_SIZE].text, "1000 Bytes");
  EXPECT_EQ(AppSettings::ReadFirmwarePath(rig.dir / "SettingAndPath.ini"), firmware.string());

  rig.controller->OnStart();
  ASSERT_TRUE(rig.WaitStatus("Finish. Press SW Disconnect button to execute."));
  // The Finished handler sets the status before the caption, so seeing the status does not yet
  // prove that the caption has changed.
  ASSERT_TRUE(rig.surface.WaitFor(
      [](RecordingSurface& s) { return s.controls[IDC_BTN_START].text == "Re-Start"; }));
  // The 0 comes from the execute information and the rest from four acknowledgements. For the
  // first, 100000 / 256 = 390 and 10000 / 390 = 25. The last exceeds 100 because it counts 1024
  // bytes, four whole blocks, against an image of 1000.
  EXPECT_EQ(rig.surface.progressHistory, (std::vector<int>{0, 25, 51, 76, 103}));
  // The port button is still locked: StartAccepted disabled it, and finishing does not release it.
  EXPECT_EQ(SettledControls(
                rig.surface,
                "OP=Close port- LIST- SW=SW Disconnect+ FW+ FILE+ SIZE+ SUM+ START=Re-Start+ BAR+"),
            "OP=Close port- LIST- SW=SW Disconnect+ FW+ FILE+ SIZE+ SUM+ START=Re-Start+ BAR+");
  EXPECT_EQ(rig.controller->StatusColor(), 2);
  // 1000 bytes make three blocks of 256 and one of 232.
  EXPECT_EQ(rig.controller->BlocksSent(), 4u);

  // The button now reads "SW Disconnect", so the same command switches DFU off.
  rig.controller->OnSwConnect();
  ASSERT_TRUE(rig.WaitStatus("DFU is Deactivated."));
  ASSERT_TRUE(rig.surface.WaitFor(
      [](RecordingSurface& s) { return s.controls[IDC_BTN_SW_CONNECT].text == "SW Connect"; }));
  EXPECT_EQ(SettledControls(
                rig.surface,
                "OP=Close port+ LIST- SW=SW Connect- FW- FILE- SIZE- SUM- START=Re-Start- BAR-"),
            "OP=Close port+ LIST- SW=SW Connect- FW- FILE- SIZE- SUM- START=Re-Start- BAR-");

  // The port is open, so this command closes it; closing is also what stores the port name checked
  // below.
  rig.controller->OnOpenPort();
  EXPECT_EQ(SettledControls(
                rig.surface,
                "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Re-Start- BAR-"),
            "OP=Open port+ LIST+ SW=SW Connect- FW- FILE- SIZE- SUM- START=Re-Start- BAR-");
  EXPECT_EQ(rig.surface.statusText, "Hardward disconnected.");
  EXPECT_EQ(rig.surface.progress, 0);
  EXPECT_EQ(AppSettings::ReadLastPort(rig.dir / "SettingAndPath.ini"), rig.sim.PortPath());

  const auto report = rig.sim.Stop();
  EXPECT_EQ(report.code, 0);
  const auto values = rig.sim.ReadReport();
  // The simulator's own count, so the figure does not rest on the controller's BlocksSent alone.
  EXPECT_EQ(values.at("blocks_written"), "4");
  EXPECT_EQ(values.at("dfu_exited"), "true");
}

// Covers the refusals of Start: no image, an image one byte over the limit, and a file that has
// since been deleted. An image exactly at the limit must go through.
TEST(Controller, StartRefusesMissingAndOversizedImages) {
  Rig rig;
  rig.StartUp();
  rig.controller->OnStart();
  // Only the last error is compared, because start-up without a settings file has already reported
  // the missing code file.
  EXPECT_EQ(rig.surface.errors.back(), "No APROM file!");
  ASSERT_NO_FATAL_FAILURE(rig.Connect());

  // 65536 bytes are 256 blocks of 256, the largest image accepted here.
  struct Case {
    std::size_t size;
    const char* error;  // nullptr: accepted
  } cases[] = {{65537, "APROM size is too big!"}, {65536, nullptr}};
  for (const auto& c : cases) {
    // Cleared before the load, so the exact comparison below also shows that loading the oversized
    // file raised no error box of its own.
    rig.surface.errors.clear();
    const auto f = rig.dir.Write("img" + std::to_string(c.size) + ".bin", Bytes(c.size));
    rig.controller->OpenFirmwareChosen(f.string());
    const auto before = Controls(rig.surface);
    rig.controller->OnStart();
    if (c.error) {
      EXPECT_EQ(rig.surface.errors, std::vector<std::string>{c.error});
      // A refused start must leave every listed control as it was.
      EXPECT_EQ(Controls(rig.surface), before);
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
  // Taken after start-up, so only writes caused by the commands below count.
  const auto written = std::filesystem::last_write_time(ini);
  const std::string contents = ReadFile(ini);

  // The remembered port was found: open and close write nothing.
  rig.controller->OnOpenPort();
  // The second call closes the port that the first one opened.
  rig.controller->OnOpenPort();
  // The same file under another letter case writes nothing either.
  std::string upper = firmware.string();
  // Replaces just the six characters of "Fw.bin" at the end, leaving the directory part alone.
  upper.replace(upper.size() - 6, 6, "FW.BIN");
  // The renamed path must exist as a file of its own where file names are case-sensitive, or the
  // load would fail for another reason.
  std::filesystem::copy_file(firmware, upper);
  rig.controller->OpenFirmwareChosen(upper);
  // A cancelled choice changes nothing.
  rig.surface.nextChoice.reset();
  rig.controller->OnOpenFirmware();
  EXPECT_EQ(ReadFile(ini), contents);
  // The time stamp would reveal a rewrite with identical contents, which the comparison of
  // contents cannot.
  EXPECT_EQ(std::filesystem::last_write_time(ini), written);
  // The choice being the last call shows that cancelling it led to no further change on the
  // surface. It was offered the directory that holds the firmware.
  EXPECT_EQ(rig.surface.calls.back(), "choose:" + rig.dir.Path().string() + "/");
}

TEST(Controller, OpenPortWithNoPortListedDoesNotFault) {
  Rig rig({}, /*startSim=*/false);
  rig.StartUp();
  EXPECT_EQ(rig.surface.PortCount(), 0);
  // An empty list leaves the drop list in its initial disabled state, as the PortsListed handler
  // enables it only for a positive count.
  EXPECT_FALSE(rig.surface.controls[IDC_COMBO_PORT].enabled);
  rig.controller->OnOpenPort();
  EXPECT_FALSE(rig.controller->PortOpen());
  EXPECT_TRUE(rig.surface.controls[IDC_BTN_OPEN_PORT].enabled);
  EXPECT_EQ(rig.surface.statusText, "No COM port to open.");
}

TEST(Controller, PortThatCannotBeOpenedShowsTheFailure) {
  Rig rig({}, /*startSim=*/false);
  // Put straight into the surface's list, as this rig gives the controller no ports to add.
  rig.surface.AddPort("/dev/brevant-no-such-port");
  rig.StartUp();
  rig.surface.SelectPort(0);
  rig.controller->OnOpenPort();
  EXPECT_FALSE(rig.controller->PortOpen());
  EXPECT_EQ(rig.surface.errors.back(), "Failed to open /dev/brevant-no-such-port");
  // Both controls are locked while the open is tried, so this checks that the failure releases
  // them for another attempt.
  EXPECT_TRUE(rig.surface.controls[IDC_BTN_OPEN_PORT].enabled);
  EXPECT_TRUE(rig.surface.controls[IDC_COMBO_PORT].enabled);
}

TEST(Controller, SilentDeviceTimesOutAfterStart) {
  // An erase time of 100000 ms keeps the device from answering the start before the guard timer
  // runs out.
  Rig rig({"--baud", "0", "--erase-ms", "100000"});
  const auto f = rig.dir.Write("a.bin", Bytes(512));
  rig.StartUp();
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  rig.controller->OpenFirmwareChosen(f.string());
  rig.controller->OnStart();
  ASSERT_TRUE(rig.WaitStatus("TMR_FW_BURN Time out!"));
  EXPECT_EQ(rig.controller->StatusColor(), 1);
}

TEST(Controller, ShutdownDuringATransferStopsTheWorkers) {
  // A real baud rate keeps the transfer running long enough to interrupt: at ten bits a byte,
  // 65536 bytes take about 5.7 seconds.
  Rig rig({"--baud", "115200"});
  const auto f = rig.dir.Write("big.bin", Bytes(65536));
  rig.StartUp();
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  rig.controller->OpenFirmwareChosen(f.string());
  rig.controller->OnStart();
  // The third text of the cycle, so three blocks have been acknowledged and the transfer is well
  // under way.
  ASSERT_TRUE(rig.WaitStatus("F/W updating..."));
  rig.controller->Shutdown();
  // Read after the workers have been joined, so the count can no longer move; fewer than 256
  // blocks proves that the transfer was cut short.
  const auto sent = rig.controller->BlocksSent();
  EXPECT_LT(sent, 256u);
  // The destructor shuts down a second time, which must do no harm. Rig's destructor then finds a
  // null pointer and skips its own call.
  rig.controller.reset();
}

// Records the kind of every event, and the bytes of each acknowledged block.
class EventLog : public UpdateObserver {
 public:
  void OnUpdateEvent(const UpdateEvent& e) override {
    // Events arrive on the workers while the test's thread may be searching the names in WaitFor.
    std::lock_guard lock(mutex_);
    static const char* const kNames[] = {"WindowShown",
                                         "PortsListed",
                                         "ControlsReset",
                                         "RememberedFileMissing",
                                         "NoPortToOpen",
                                         "PortOpening",
                                         "PortOpened",
                                         "PortOpenFailed",
                                         "PortClosed",
                                         "FirmwarePathShown",
                                         "ImageLoadFailed",
                                         "ImageShown",
                                         "ImageReloadSkipped",
                                         "DfuOn",
                                         "DfuOff",
                                         "ExecuteInformation",
                                         "UpdateReady",
                                         "ReplyRejected",
                                         "StartRefused",
                                         "EraseRefused",
                                         "StartAccepted",
                                         "EraseStarted",
                                         "Erased",
                                         "EraseFailed",
                                         "BlockAcknowledged",
                                         "BlockRefused",
                                         "Finished",
                                         "TimedOut"};
    // Compares only the number of names. Their order must follow the alternatives of UpdateEvent
    // by hand, because index() selects the name.
    static_assert(std::size(kNames) == std::variant_size_v<UpdateEvent>);
    const std::string name = kNames[e.index()];
    // Stored for every acknowledgement, even when its name is left out below as part of a run.
    if (const auto* ack = std::get_if<ev::BlockAcknowledged>(&e)) acked.push_back(ack->bytes);
    // Runs of acknowledgements count once.
    if (names.empty() || names.back() != name || name != "BlockAcknowledged") names.push_back(name);
    cv_.notify_all();
  }
  // Looks through all names so far, so an event that came before the call counts. Returns false
  // after ten seconds without it.
  bool WaitFor(const std::string& name) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return std::find(names.begin(), names.end(), name) != names.end(); });
  }
  // Public and read without the lock, so a test should read them only once the controller is gone.
  std::vector<std::string> names;
  std::vector<std::uint32_t> acked;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

TEST(Controller, HeadlessControllerPublishesTheUpdateAsEvents) {
  testing::ScratchDir dir;
  const auto f = dir.Write("a.bin", Bytes(600));
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  EventLog log;
  ControllerOptions o;
  o.readIntervalMs = 0;
  auto c = std::make_unique<Controller>(o);
  // Added before any command runs, so the log misses no event and the observer list does not
  // change under a running worker.
  c->AddObserver(log);
  ASSERT_TRUE(c->OpenFirmwareChosen(f.string()));
  ASSERT_TRUE(c->OpenPort(sim.PortPath()));
  c->SwitchDfu(true);
  // The update is started only after the device has confirmed DFU mode.
  ASSERT_TRUE(log.WaitFor("DfuOn"));
  EXPECT_EQ(c->StartUpdate(), StartOutcome::kStarted);
  ASSERT_TRUE(log.WaitFor("Finished"));
  c->ClosePort();
  // Destroying the controller ends its workers, which makes the unlocked reads of the log below
  // sound.
  c.reset();
  // The path and image events appear twice: once for the chosen file and again after the device's
  // execute information. The three acknowledgements form one run and so one entry.
  EXPECT_EQ(log.names, (std::vector<std::string>{"FirmwarePathShown", "ImageShown", "PortOpening",
                                                 "PortOpened", "ExecuteInformation", "UpdateReady",
                                                 "FirmwarePathShown", "ImageShown", "DfuOn",
                                                 "StartAccepted", "EraseStarted", "Erased",
                                                 "BlockAcknowledged", "Finished", "PortClosed"}));
  // Running totals of image bytes: 256, 512, then 600 after a last block of 88. Unlike the
  // progress figures, they do not round up to whole blocks.
  EXPECT_EQ(log.acked, (std::vector<std::uint32_t>{256, 512, 600}));
  sim.Stop();
  // The execute information made the headless controller send no DFU frame.
  EXPECT_EQ(sim.ReadReport().at("frames_received.dfu_on"), "1");
}

}  // namespace
}  // namespace brevant
