#pragma once
// The toolkit-free controller: everything the main window owns apart from
// its widgets. It holds the serial link, the receive ring, the reply parser,
// the software timers, the transmit path, the firmware image, the settings
// fields and the three workers (timer, receive, protocol), and implements the
// operator's commands. What happens is published as typed update events
// (protocol/update_events.h): the window renders them onto its control
// surface (app/window_renderer), the command line observes them directly.
//
// Two forms: with a ControlSurface the controller is the window's (the
// surface also gives the port list, the file field, the SW Connect caption
// and the file dialog); without one it is headless, driven by explicit
// commands (OpenPort, SwitchDfu, StartUpdate) for one port, and it sends no
// DFU switch frame of its own when the execute information arrives.
//
// Threads: the commands run on the front end's thread (the window's thread
// for the Qt window, the main thread for the command line). The workers call
// into the surface from their own threads; the surface's calls must have
// taken effect when they return; so must the observers' OnUpdateEvent.
// Observers are added before the workers start (OnShowWindow or OpenPort).
// Shutdown() stops and joins the workers; the front end calls it (or lets the
// destructor call it) before the surface or an observer goes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/control_surface.h"
#include "protocol/update_events.h"

namespace brevant {

struct ControllerOptions {
  // Read interval of the serial link for this run; empty keeps the
  // link's own rule (200 ms on the first open, 20 ms on a re-open).
  std::optional<int> readIntervalMs;
  // The settings file. Empty: "SettingAndPath.ini" in the settings directory.
  std::filesystem::path settingsPath;
  // False: no settings file is read or written (the command line).
  bool useSettings = true;
  // Root of the sysfs tree that lists the serial ports.
  std::string sysfsRoot = "/sys";
  // Colon-separated device paths added to the port list; empty: the
  // environment variable BREVANT_EXTRA_PORTS.
  std::optional<std::string> extraPorts;
  // True: every firmware file is read as a raw image, whatever its name
  // (the command line's --raw).
  bool imageAsRaw = false;
};

// What a front end may read about the image and the device.
struct ImageSummary {
  int kind = 0;  // 0 raw, 1 Intel HEX
  std::uint32_t startAddress = 0;
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
};

// The outcome of the headless Start.
// kSystemMode: the device reported a nonzero system mode; nothing was sent.
enum class StartOutcome { kStarted, kNoImage, kTooBig, kSystemMode };

class Controller {
 public:
  explicit Controller(ControlSurface& surface, ControllerOptions options = {});
  // Headless: no window, no settings file.
  explicit Controller(ControllerOptions options);
  ~Controller();  // Shutdown()
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Start-up, before the window shows: program folder, remembered firmware
  // path and its image (RememberedFileMissing when the path names no file).
  void OnInitDialog();
  // The first show: status text, port list, remembered port, control states,
  // and the three workers.
  void OnShowWindow();

  // Operator commands.
  void OnOpenPort();
  void OnSwConnect();
  void OnStart();
  void OnOpenFirmware();
  // Loads a chosen file as the Open F/W command does after a confirmed choice
  // (the command line uses it; OnOpenFirmware asks the surface for the path).
  // Returns whether the image loaded.
  bool OpenFirmwareChosen(const std::string& path);
  // The window's system close command: closes the port (saving its name),
  // after which the front end closes the window.
  void OnSysCommandClose();
  void ClosePort();

  // Adds an observer of the update events (before the workers start).
  void AddObserver(UpdateObserver& observer);

  // Headless commands. OpenPort starts the workers on first use and opens
  // the port `name` (a name from the port list or a device path).
  bool OpenPort(const std::string& name);
  // Sends the DFU switch frame: on or off.
  void SwitchDfu(bool on);
  // The Start command's checks against the device's limits (StartRefused
  // when refused), then the erase: the update engine sends it once every
  // byte received so far has been handled, unless the device reports a
  // nonzero system mode (EraseRefused, nothing sent).
  StartOutcome StartUpdate();
  // Writes `bytes` over the loaded image at `offset` and computes its
  // checksum again (a board's serial number, before StartUpdate). False,
  // with the image unchanged, when they do not lie inside the image.
  bool OverwriteImage(std::uint32_t offset, std::span<const std::uint8_t> bytes);

  // Stops and joins the workers; idempotent. After it, no worker calls the
  // surface or an observer again.
  void Shutdown();

  // Observations for front ends and tests.
  int StatusColor() const;  // 0 none, 1 red, 2 green
  bool ImageTooBig() const;
  bool PortOpen() const;
  ImageSummary Image() const;
  // A copy of the image's bytes (its size, from the buffer the update sends).
  std::vector<std::uint8_t> ImageBytes() const;
  std::string FirmwarePath() const;
  std::string ExecuteText() const;
  std::uint32_t BytesSent() const;  // offset of the next block
  std::uint32_t BlocksSent() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevant
