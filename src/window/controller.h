#pragma once
// The window's controller: everything the main window owns apart from its
// widgets and the update itself. It drives an update service
// (update/update_service) for the update, and owns what is the window's own:
// the settings file (the remembered firmware path and port), filling the
// port list, the status colour, the path its file field shows, the port it
// opened, and the DFU state that the SW Connect button's caption shows. The
// service's events and the window's own (window/window_events.h) are rendered
// onto the control surface (window/window_renderer) and handed to the
// window's other observers. It never
// reads a widget back as storage: the surface is asked only for the
// operator's input (the port chosen in the drop list, a chosen file).
//
// When the device sends its execute information, the controller runs the
// SW Connect command, as the window always has: the DFU switch frame the
// button would send now (on while the button says "SW Connect").
//
// Threads: the controller is made on the window's thread, and the commands
// run there. The service's workers publish their events on their own
// threads; the controller's state follows them at once (the SW Connect
// state, the path the file field shows), and the events then go through the
// window's queue (window/window_queue) to the window's thread, where they
// are rendered onto the surface and handed to the observers. A worker never
// waits on the window's thread. The front end gives a wake that has the
// window's thread call RunQueuedEvents() soon. Observers are added before
// the workers start (ShowFirstTime). Shutdown() stops and joins the workers
// and closes the queue; the window calls it (or lets the destructor call it)
// before the surface, an observer or what its wake posts to goes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "update/update_service.h"
#include "window/control_surface.h"
#include "window/status_color.h"
#include "window/window_events.h"
#include "window/window_queue.h"

namespace brevant {

struct ControllerOptions {
  // Read interval of the serial link for this run; empty keeps the
  // link's own rule (200 ms on the first open, 20 ms on a re-open).
  std::optional<int> readIntervalMs;
  // The settings file. Empty: "SettingAndPath.ini" in the settings directory.
  std::filesystem::path settingsPath;
  // False: no settings file is read or written.
  bool useSettings = true;
  // Root of the sysfs tree that lists the serial ports.
  std::string sysfsRoot = "/sys";
  // Colon-separated device paths added to the port list; empty: the
  // environment variable BREVANT_EXTRA_PORTS.
  std::optional<std::string> extraPorts;
  // The FILE named on the window's command line (UTF-8). The first show
  // loads it as the Open F/W command loads a chosen file, instead of the
  // remembered firmware; a good load makes it the remembered path, a failed
  // one leaves the remembered path as it was. Empty: the remembered firmware.
  std::string firmwareFile;
};

class Controller {
 public:
  // `wake` asks the window's thread to call RunQueuedEvents() soon.
  Controller(ControlSurface& surface, WakeWindow wake, ControllerOptions options = {});
  ~Controller();  // Shutdown()
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Start-up, before the window shows: the settings folder, the remembered
  // firmware path and its image (RememberedFileMissing when the path names
  // no file). With a command-line file (ControllerOptions::firmwareFile)
  // only the settings folder: that file is loaded at the first show.
  void LoadRememberedFirmware();
  // The first show: status text, port list, remembered port, control states,
  // the service's workers, and then the command-line file's load, which
  // shows what Open F/W shows for it. Later calls do nothing.
  void ShowFirstTime();

  // Operator commands.
  void OnOpenPort();
  void OnSwConnect();
  void OnStart();
  void OnOpenFirmware();
  // Loads a chosen file as the Open F/W command does after a confirmed
  // choice (OnOpenFirmware asks the surface for the path). Returns whether
  // the image loaded.
  bool OpenFirmwareChosen(const std::string& path);
  // Closes the port, remembering its name in the settings. The window's
  // system close command runs it before the front end closes the window.
  void ClosePort();

  // Adds an observer of the window's events (before the workers start). It
  // takes them on the window's thread, after the rendering.
  void AddObserver(WindowObserver& observer);

  // Window's thread, when the wake asks: renders the events the workers have
  // queued, and hands them to the observers.
  void RunQueuedEvents();
  // Publishes a window event as the controller's own go: the controller's
  // state follows it, and it is rendered and observed on the window's thread
  // (at once when published there). Any thread.
  void Publish(const WindowEvent& event);

  // Stops and joins the workers, then closes the queue; idempotent. After
  // it, none of the workers' events reaches the surface or an observer.
  void Shutdown();

  // Observations for the window and tests (window's thread).
  StatusColor StatusLineColor() const;  // as the status line was last given
  bool ImageTooBig() const;
  bool PortOpen() const;
  ImageSummary Image() const;
  std::string FirmwarePath() const;
  std::string ExecuteText() const;
  std::uint32_t BytesSent() const;  // offset of the next block
  std::uint32_t BlocksSent() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevant
