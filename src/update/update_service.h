#pragma once
// The update service: one port, one device, one image. It owns the serial
// link, the receive ring, the software timers, the transmit path, the three
// workers (timer, receive, protocol; the protocol thread drives the update
// machine) and the firmware image, and carries out the commands of an
// update: open and close the port, switch DFU mode, load the image, Start.
// What happens is published as typed update events (update/update_events.h).
//
// Both front ends drive it: the window's controller (window/controller) adds
// the settings, the port list and the window's texts; the command line's
// board update (board_update.h) uses it directly.
//
// Threads: the commands run on the front end's thread. The workers publish
// from their own threads; an observer must take each event at once.
// Observers are added before the workers start (StartWorkers or OpenPort).
// Shutdown() stops and joins the workers; the front end calls it (or lets
// the destructor call it) before an observer goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/image_snapshot.h"
#include "protocol/update_timeouts.h"
#include "update/update_events.h"

namespace brevant {

struct ServiceOptions {
  // Read interval of the serial link; empty keeps the link's own rule
  // (200 ms on the first open, 20 ms on a re-open).
  std::optional<int> readIntervalMs;
  // True: every firmware file is read as a raw image, whatever its name.
  bool imageAsRaw = false;
  // True (the window): the device's announcement before a Start reloads the
  // image from the firmware path. False (a whole board update): the image
  // is the snapshot its Start carries, and nothing is ever reloaded.
  bool reloadOnAnnouncement = true;
  // The guard times of the erase and of each block.
  GuardTimes guards;
  // True: every frame sent and received is published (FrameSent,
  // FrameReceived), for a trace of the line.
  bool publishFrames = false;
  // A network port's connection that ends is published (ConnectionClosed);
  // true (the window): the link then re-opens it by name; false (a whole
  // board update, which the end fails): it stays closed.
  bool reopenEndedConnection = true;
};

// What a front end may read about the loaded image.
struct ImageSummary {
  int kind = 0;  // 0 raw, 1 Intel HEX
  std::uint32_t startAddress = 0;
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
};

// The outcome of Start.
// kSystemMode is never returned: the protocol thread makes that check once
// the bytes received so far are read, and publishes EraseRefused.
enum class StartOutcome { kStarted, kNoImage, kTooBig, kOutsideAprom };

class UpdateService {
 public:
  explicit UpdateService(ServiceOptions options = {});
  ~UpdateService();  // Shutdown()
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  void AddObserver(UpdateObserver& observer);
  // Starts the three workers, once; they idle until a port is open.
  void StartWorkers();
  // Stops and joins the workers and closes the port; idempotent. After it,
  // no worker publishes again.
  void Shutdown();

  // Opens the port `name` (a name from the port list or a device path),
  // closing the one open first; starts the workers on first use.
  bool OpenPort(const std::string& name);
  // Stops the workers' rounds, closes the handle and publishes PortClosed.
  void ClosePort();
  // Whether the Open port command holds a port open, and whether its handle
  // is valid (a pulled device invalidates it until the re-open).
  bool PortOpen() const;
  bool PortHandleValid() const;

  // Sends the DFU switch frame: on or off. Says what the port's write said
  // of it (kComplete: the driver took the whole frame).
  platform::WriteStatus SwitchDfu(bool on);

  // The Open F/W command's load: shows the path, loads the image, publishes
  // its figures, and makes it the firmware path unless that is the same
  // path ignoring case. Returns whether it loaded.
  bool LoadFirmware(const std::string& path);
  // The start-up load of the remembered path: only load failures are
  // published. Returns whether it loaded.
  bool LoadRememberedFirmware(const std::string& path);
  std::string FirmwarePath() const;
  void SetFirmwarePath(const std::string& path);

  // The window's Start: the checks of the loaded image against the device's
  // limits (StartRefused when refused), then the erase, sent by the protocol
  // thread once every byte received so far has been handled. The transfer
  // sends a snapshot of the image as it is now.
  StartOutcome StartUpdate();
  // A whole board update's Start: the erase of a transfer that sends
  // `image`, unless the device has announced itself again since
  // `announcement` (RestartedBeforeErase) or reports a nonzero system mode.
  StartOutcome StartUpdate(ImageSnapshot image, std::uint32_t announcement);

  bool ImageTooBig() const;
  ImageSummary Image() const;
  // The loaded image as it is now: its first Image().size bytes.
  ImageSnapshot Snapshot() const;
  std::string ExecuteText() const;
  std::uint32_t BytesSent() const;  // offset of the next block
  std::uint32_t BlocksSent() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevant
