#pragma once
// One device on one port, flashed from the command line: an update
// service (app/update_service) and the observer of its events (EventQueue). The session opens
// the port, switches DFU mode on (switching it off and on once when the
// device is already in DFU mode), checks the device's execute text and that
// its system mode allows an erase, takes the board's number and stamps it
// into a copy of the image, starts the update, follows it block by block,
// switches DFU mode off and closes the port. The bytes sent are the snapshot
// checked at the start (with the board's number): the file is never read
// again, and a device that announces itself again before the erase fails the
// board. It reads only events, never a text meant for the window.
//
// The session is the driver and the only caller of the service; what its
// events told it is gathered in flash_stages.h, what a person reads is worded
// in flash_wording.h, and the JSON of a run is flash_json.h's.
//
// Who owns which wait: the service's workers own the protocol and its
// guard timer (TMR_FW_BURN: kEraseGuardMs for the erase, kBlockGuardMs per
// block, protocol/update_timeouts.h); the session waits only for events,
// each wait bounded: the connect time-out, a grace for the execute
// information after DFU on, the DFU off reply, and a watchdog should no event
// arrive at all.
//
// Threads: Run and LeaveDfu on one thread; Interrupt from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/event_queue.h"
#include "cli/image_stamp.h"
#include "cli/terminal_output.h"
#include "image/image_snapshot.h"
#include "protocol/update_timeouts.h"

namespace brevant::cli {

struct FlashJob {
  std::string port;
  std::string file;
  int connectTimeoutMs = 5000;
  int readIntervalMs = 0;
  bool stayInDfu = false;
  bool raw = false;  // send the file's bytes as they are, whatever its name and content
  // The image this board gets, loaded and checked once by whoever runs
  // several boards; empty: the session loads and checks `file` itself. Either
  // way the file is never read again during the run.
  std::optional<ImageSnapshot> image;
  // The guard times of the erase and of each block.
  GuardTimes guards;
  // Also told every update event of the run (a display of several boards);
  // it must take each at once and not call back into the session.
  UpdateObserver* observer = nullptr;
  // --expect: the execute text must match one of these (none: any text).
  std::vector<std::string> expect;
  // --stamp and --serial-file: a number taken once the device passed
  // --expect and is about to be erased, written into its image.
  std::optional<StampSpec> stamp;
  std::string serialFile;
  // Called once the device answered the last frame: from then on the run
  // reports its result whatever signal arrives.
  std::function<void()> onLastAnswer;
};

struct FlashOutcome {
  int exitCode = 0;
  std::string result = "ok";  // the JSON "result"
  std::string message;        // why it failed, for people
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
  std::string fileSha256;  // SHA-256 of the image checked and sent (hex), once loaded
  std::uint32_t blocksSent = 0;
  std::uint32_t bytesAcknowledged = 0;
  double seconds = 0;  // from the erase frame to the last acknowledgement
  // The whole attempt, the wait for the port included: what the JSON and the
  // update log call "seconds". Set by whoever ran the session.
  double attemptSeconds = 0;
  bool dfuExitConfirmed = false;
  bool recoveredFromDfu = false;  // DFU mode was switched off and on to begin
  std::string executeText;
  std::optional<std::uint64_t> serial;  // the number this board took (kept when it failed)
};

class FlashSession {
 public:
  FlashSession(FlashJob job, TerminalOutput& out);
  ~FlashSession();
  FlashSession(const FlashSession&) = delete;
  FlashSession& operator=(const FlashSession&) = delete;

  // brevant-cli flash.
  FlashOutcome Run();
  // brevant-cli leave-dfu: switches DFU mode off so that the firmware runs.
  FlashOutcome LeaveDfu();

  // Stops a run at its next step (any thread); the run closes the port and
  // reports how far it got.
  void Interrupt(int exitCode);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevant::cli
