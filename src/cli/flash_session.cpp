/*
 * Flashes a device, or just takes it out of DFU mode, by calling the update service and waiting
 * for the events it reports. The service's events go into a queue; WaitUntil takes them out and
 * Apply turns them into flags in Seen, which the steps of Run and LeaveDfu test. The current Stage
 * decides how an interrupt, a stray reply or a failure is worded. Run checks the image before
 * opening the port, and checks the reloaded image and the device again before the erase. Each
 * session is meant for one run, since Seen, the outcome and the closed flag are not reset.
 */
#include "cli/flash_session.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <variant>

#include "app/update_service.h"
#include "cli/exit_codes.h"
#include "cli/expect_pattern.h"
#include "cli/failure_text.h"
#include "cli/image_check.h"
#include "cli/json_text.h"
#include "cli/serial_counter.h"
#include "image/firmware_image.h"
#include "image/sha256.h"
#include "platform/serial_device.h"

namespace brevant::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After DFU on, how long the execute information may take before the device
// counts as already in DFU mode.
constexpr milliseconds kExecGrace{1000};
// Bounds each wait for DFU off except the one in LeaveDfu, which uses the job's connect time-out.
constexpr milliseconds kDfuOffWait{2000};
// No event at all for this long means the update is stuck, even if the guard
// timer could not say so.
constexpr milliseconds kWatchdog{30000};
// Used to count the blocks an image needs; it has to agree with the 256 in the byte range reported
// for a refused block.
constexpr std::uint32_t kBlockBytes = 256;

std::string Seconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f s", s);
  return b;
}

// 65536 bytes in 4 s gives "16.0 KiB/s"; a time of zero gives 0.0 instead of a division by zero.
std::string Rate(std::uint32_t bytes, double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f KiB/s", s > 0 ? bytes / s / 1024 : 0.0);
  return b;
}

// How far the run has come. The order follows the run, and the value matters beyond messages: it
// selects what Run's update loop waits for and whether FailClosed calls the board's firmware
// incomplete.
enum class Stage { kImage, kPort, kConnect, kErase, kWrite, kLeave, kDone };

}  // namespace

// Holds all state of a session. The order of the data members matters: job is built before
// controller because Options reads it, and events outlives controller, which reports into it.
class FlashSession::Impl {
 public:
  // The queue is registered first, then the job's own observer if there is one. Both are in place
  // before any step runs, so no event of the run is missed.
  Impl(FlashJob j, TerminalOutput& o) : job(std::move(j)), out(o), controller(Options()) {
    controller.AddObserver(events);
    if (job.observer) controller.AddObserver(*job.observer);
  }
  // Some failures, such as a bad image or an interrupt, return without closing; this closes the
  // port for them.
  ~Impl() { Close(); }

  ServiceOptions Options() const {
    ServiceOptions co;
    co.readIntervalMs = job.readIntervalMs;
    co.imageAsRaw = job.raw;
    return co;
  }

  // --- what the events said so far ---
  struct Seen {
    bool portOpened = false;
    std::optional<ev::PortOpenFailed> portFailure;
    std::optional<ImageError> imageError;
    bool exec = false;
    bool dfuOn = false;
    bool dfuOff = false;
    // Set when the reload was shown and also when it was skipped, so Connect does not wait for a
    // reload that will not come. Run then tells the two apart by whether reload has a value.
    bool reloadDone = false;
    std::optional<ev::ImageShown> reload;
    // Stays 0 unless the device reports a mode; any other value forbids the erase.
    std::uint8_t systemMode = 0;
    bool systemModeKnown = false;
    std::optional<ev::Erased> erased;
    std::optional<std::uint8_t> eraseRefused;  // the system mode that forbade the erase
    bool eraseFailed = false;
    std::optional<std::uint32_t> refusedBlock;
    std::optional<std::uint32_t> timedOut;
    std::optional<ev::ProtocolError> protocolError;
    bool restarted = false;
    bool finished = false;
    std::uint32_t finishedBlocks = 0;
    std::uint32_t bytes = 0;  // acknowledged
    std::uint32_t lastBlock = 0;
    // A new acknowledgement since the last pass of the update loop, which clears it; seen.bytes
    // holds the running total.
    bool anyAck = false;
  } seen;

  // Only records what an event says, apart from some output and the execute text. Decisions stay
  // with the waiting steps, so a new failure event also needs a flag here and a test in Run's
  // loop.
  void Apply(const UpdateEvent& e) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, ev::PortOpened>) {
            seen.portOpened = true;
          } else if constexpr (std::is_same_v<T, ev::PortOpenFailed>) {
            seen.portFailure = x;
          } else if constexpr (std::is_same_v<T, ev::ImageLoadFailed>) {
            seen.imageError = x.error;
          } else if constexpr (std::is_same_v<T, ev::ImageShown>) {
            // The first load is read straight from the controller; only the load made during the
            // connect is kept here, for the comparison before the erase.
            if (x.reload) {
              seen.reload = x;
              seen.reloadDone = true;
            }
          } else if constexpr (std::is_same_v<T, ev::ImageReloadSkipped>) {
            seen.reloadDone = true;
          } else if constexpr (std::is_same_v<T, ev::ExecuteInformation>) {
            seen.exec = true;
            // Execute information replaces a system mode reported earlier, so a device that first
            // rejected a request can still go on to the erase.
            seen.systemMode = 0;
            seen.systemModeKnown = true;
            outcome.executeText = x.text;
            out.Line("Device: " + x.text);
          } else if constexpr (std::is_same_v<T, ev::DfuOn>) {
            seen.dfuOn = true;
            // The two flags exclude each other and the latest report wins. Without this, the DFU
            // off of Connect's recovery would still be set in the update loop and end it as a
            // failure.
            seen.dfuOff = false;
          } else if constexpr (std::is_same_v<T, ev::DfuOff>) {
            seen.dfuOff = true;
            seen.dfuOn = false;
          } else if constexpr (std::is_same_v<T, ev::ReplyRejected>) {
            if (x.reply == REPLY_SYS_MODE) {
              seen.systemMode = x.systemMode;
              seen.systemModeKnown = true;
            }
            // A system mode before the erase is refused as a whole; later, say so.
            if (stage == Stage::kWrite || (stage == Stage::kErase && x.reply != REPLY_SYS_MODE)) {
              out.Warning(x.reply == REPLY_SYS_MODE
                              ? "the device reports system mode " + std::to_string(x.systemMode)
                              : "the device sent a reply that fits no step of the update");
            }
          } else if constexpr (std::is_same_v<T, ev::Erased>) {
            seen.erased = x;
          } else if constexpr (std::is_same_v<T, ev::EraseStarted>) {
            out.Line("Erasing...");
          } else if constexpr (std::is_same_v<T, ev::EraseRefused>) {
            seen.eraseRefused = x.systemMode;
          } else if constexpr (std::is_same_v<T, ev::EraseFailed>) {
            seen.eraseFailed = true;
          } else if constexpr (std::is_same_v<T, ev::BlockAcknowledged>) {
            seen.bytes = x.bytes;
            seen.lastBlock = x.block;
            seen.anyAck = true;
            // Relies on outcome.size and started, which Run sets before the first block can be
            // acknowledged.
            out.Progress(x.bytes, outcome.size, Elapsed());
          } else if constexpr (std::is_same_v<T, ev::BlockRefused>) {
            seen.refusedBlock = x.block;
          } else if constexpr (std::is_same_v<T, ev::Finished>) {
            seen.finished = true;
            seen.bytes = x.bytes;
            seen.finishedBlocks = x.blocks;
          } else if constexpr (std::is_same_v<T, ev::ProtocolError>) {
            seen.protocolError = x;
          } else if constexpr (std::is_same_v<T, ev::DeviceRestarted>) {
            seen.restarted = true;
          } else if constexpr (std::is_same_v<T, ev::TimedOut>) {
            seen.timedOut = x.timer;
          }
        },
        e);
  }

  // Takes events until `done` holds, the deadline passes or the run is
  // interrupted; returns whether `done` holds.
  bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    // The condition is tested before the queue, so one that already holds returns at once, and
    // events behind the deciding one stay queued for the next wait. False can mean time-out or
    // interrupt, so callers that care test Interrupted afterwards.
    while (!done()) {
      if (events.Interrupted()) return false;
      auto e = events.Next(deadline);
      if (!e) return done();
      Apply(*e);
    }
    return true;
  }

  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - started).count(); }

  // Records and prints the failure but does not close the port; FailClosed does both. An empty
  // result takes the name that belongs to the exit code.
  FlashOutcome& Fail(int code, std::string why, std::string result = {}) {
    outcome.exitCode = code;
    outcome.result = result.empty() ? ResultName(code) : std::move(result);
    outcome.message = std::move(why);
    out.Error(outcome.message);
    return outcome;
  }

  // Call it only when the queue holds an interrupt, since its exit code becomes that of the run.
  // Code 130 reads as interrupted and other codes as terminated; the stage adds what state the
  // device is left in.
  FlashOutcome& Interrupted() {
    const int code = events.Interrupted();
    std::string why = code == 130 ? "interrupted" : "terminated";
    switch (stage) {
      case Stage::kImage:
      case Stage::kPort:
        why += " before the device was reached";
        break;
      case Stage::kConnect:
        why += " while switching the device into DFU mode; nothing was erased";
        if (seen.dfuOn || seen.exec) why += "; the device stays in DFU mode";
        break;
      case Stage::kErase:
        why += " during the erase; the device stays in DFU mode and needs a complete flash";
        break;
      case Stage::kWrite:
        // Counts acknowledged bytes, not sent ones: a block still on its way when the signal came
        // is left out.
        why += " after " + std::to_string(seen.bytes) + " of " + std::to_string(outcome.size) +
               " bytes were written; the device stays in DFU mode and needs a complete flash";
        break;
      case Stage::kLeave:
      case Stage::kDone:
        why +=
            " after the update, before DFU mode was left; the device stays in DFU mode "
            "('brevant-cli leave-dfu -p " +
            job.port + "' starts the new firmware)";
        break;
    }
    return Fail(code, why, "interrupted");
  }

  void Close() {
    // FailClosed, Finish and the destructor can all come here in one session; only the first call
    // acts.
    if (closed) return;
    closed = true;
    if (controller.PortOpen()) controller.ClosePort();
    controller.Shutdown();
  }

  bool OpenPort() {
    stage = Stage::kPort;
    controller.OpenPort(job.port);
    // A network port may take up to its connect time-out.
    WaitUntil([&] { return seen.portOpened || seen.portFailure.has_value(); },
              Clock::now() + platform::NETWORK_CONNECT_TIMEOUT + milliseconds(1000));
    // No failure is recorded here. The caller checks for an interrupt first, then for the port's
    // own error, and falls back to a general text.
    if (!seen.portOpened) return false;
    out.Line("Port " + job.port + " opened");
    return true;
  }

  // DFU on, and the execute information with the image reloaded. Returns 0
  // when ready, else the failure already recorded.
  bool Connect() {
    stage = Stage::kConnect;
    const auto timeout = milliseconds(job.connectTimeoutMs);
    // Allows the off and on cycle once; a second pass without execute information ends in a
    // failure, so the loop cannot go round forever.
    bool recovered = false;
    controller.SwitchDfu(true);
    auto deadline = Clock::now() + timeout;
    for (;;) {
      // The reload belongs to being ready because Run compares the reloaded bytes as soon as
      // Connect returns true.
      auto ready = [&] { return seen.exec && seen.dfuOn && seen.reloadDone; };
      // DFU on alone ends this wait, since a device already in DFU mode would otherwise use up the
      // whole time-out.
      WaitUntil([&] { return ready() || seen.dfuOn; }, deadline);
      if (events.Interrupted()) return false;
      // The grace period never runs past the deadline: with a time-out of 3000 ms and DFU on after
      // 2500 ms, it ends at 3000 ms and not at 3500 ms.
      if (seen.dfuOn && !seen.exec) {
        // A device that answers DFU on first sends its execute information
        // right after; one already in DFU mode never does.
        WaitUntil([&] { return seen.exec; }, std::min(deadline, Clock::now() + kExecGrace));
        if (events.Interrupted()) return false;
      }
      if (seen.exec) {
        // Uses what is left of the same deadline for the parts still open, the reload or DFU on.
        WaitUntil(ready, deadline);
        if (events.Interrupted()) return false;
        if (ready()) return true;
        Fail(EXIT_CONNECT, seen.dfuOn ? "the device's image reload did not finish in time"
                                      : "the device sent its execute information but did not "
                                        "confirm DFU mode within " +
                                            std::to_string(job.connectTimeoutMs) + " ms");
        return false;
      }
      if (!seen.dfuOn) {
        Fail(EXIT_CONNECT, "the device did not answer the DFU switch within " +
                               std::to_string(job.connectTimeoutMs) +
                               " ms (no reply; check the port and that the device is on)");
        return false;
      }
      if (recovered) {
        Fail(EXIT_CONNECT,
             "the device answers DFU on but sends no execute information, even after "
             "switching DFU mode off and on");
        return false;
      }
      // Already in DFU mode (left so by an earlier run): off and on once, as
      // an operator would with SW Disconnect and SW Connect.
      out.Line("The device is already in DFU mode: switching DFU mode off and on");
      recovered = true;
      outcome.recoveredFromDfu = true;
      // Old answers must go before the switch, or the waits below would be satisfied by reports
      // from before it.
      seen.dfuOn = false;
      seen.dfuOff = false;
      controller.SwitchDfu(false);
      WaitUntil([&] { return seen.dfuOff; }, Clock::now() + kDfuOffWait);
      if (events.Interrupted()) return false;
      // Cleared again because a late DFU on may have been applied during the wait for off, whose
      // result is not required: the switch back on is tried either way.
      seen.dfuOn = false;
      controller.SwitchDfu(true);
      // The second attempt gets the full time-out again.
      deadline = Clock::now() + timeout;
    }
  }

  // The checks before the erase run from cheap to final: file, port, DFU mode, reloaded bytes,
  // expected device, system mode, serial number. Up to that point a failure leaves the device's
  // flash as it was.
  FlashOutcome Run() {
    stage = Stage::kImage;
    // The image, checked before the device is touched: its content first,
    // then what the loader makes of it.
    const ImageContentCheck content = CheckImageContent(job.file, job.raw);
    if (!content.problem.empty()) return Fail(EXIT_IMAGE, content.problem);
    // The events of the load are applied right after it, so that seen.imageError is there when the
    // failure text is made.
    const bool loaded = controller.LoadFirmware(job.file);
    while (auto e = events.Next(Clock::now())) Apply(*e);
    const auto img = controller.Image();
    outcome.size = img.size;
    outcome.checksum = img.checksum;
    if (loaded) outcome.fileSha256 = Sha256Hex(controller.ImageBytes());
    if (events.Interrupted()) return Interrupted();
    if (!loaded) {
      return Fail(EXIT_IMAGE, ImageFailureText(job.file, seen.imageError.value_or(ImageError{})));
    }
    if (img.size == 0) return Fail(EXIT_IMAGE, "cannot use " + job.file + ": the image is empty");
    if (img.size > FirmwareImage::APROM_SIZE) {
      return Fail(EXIT_IMAGE, TooBigForDeviceText(job.file, img.size));
    }
    // A copy of the bytes as checked, kept because the controller's own image is replaced by the
    // reload during the connect.
    const std::vector<std::uint8_t> checked = controller.ImageBytes();
    out.Line("Image " + job.file + ": " + std::to_string(img.size) + " bytes, checksum " +
             ChecksumText(img.checksum) + ", SHA-256 " + outcome.fileSha256);

    if (!OpenPort()) {
      if (events.Interrupted()) return Interrupted();
      if (seen.portFailure) return Fail(EXIT_PORT, PortFailureText(*seen.portFailure));
      return Fail(EXIT_PORT, "cannot open port " + job.port);
    }
    const bool ready = Connect();
    if (events.Interrupted()) return Interrupted();
    // Connect has already recorded and printed its failure, so this only closes the port and
    // returns it.
    if (!ready) return Finish();

    // The image sent is the image checked: the load made at the execute
    // information must match the first.
    if (!seen.reload || !seen.reload->loaded) {
      return FailClosed(
          EXIT_IMAGE,
          "cannot load " + job.file + " again when the device was ready" +
              (seen.imageError ? " (" + ImageFailureText(job.file, *seen.imageError) + ")"
                               : std::string()) +
              "; nothing was erased");
    }
    // Byte for byte: a file of the same size and sum is another image too.
    if (const std::vector<std::uint8_t> reloaded = controller.ImageBytes(); reloaded != checked) {
      return FailClosed(
          EXIT_IMAGE, job.file +
                          " changed while the device was switched to DFU "
                          "mode (now " +
                          std::to_string(seen.reload->size) + " bytes, checksum " +
                          ChecksumText(seen.reload->checksum) + ", SHA-256 " + Sha256Hex(reloaded) +
                          "; checked: " + std::to_string(img.size) + " bytes, checksum " +
                          ChecksumText(img.checksum) + ", SHA-256 " + outcome.fileSha256 +
                          "); nothing was erased");
    }
    // An empty list of patterns accepts any device.
    if (!job.expect.empty() && !MatchesAnyPattern(job.expect, outcome.executeText)) {
      return RefuseDevice();
    }
    if (seen.systemMode != 0) return RefuseSystemMode();
    // Comes after the byte comparison, because the stamp changes the image and it would no longer
    // equal the checked copy. A device refused above never reaches the serial number file.
    if (job.stamp && !StampSerial()) return outcome;

    // The erase and the blocks.
    stage = Stage::kErase;
    // Starts the clock for the progress and the final rate, so the erase counts as part of the
    // transfer time.
    started = Clock::now();
    if (controller.StartUpdate() != StartOutcome::kStarted) {
      return FailClosed(EXIT_IMAGE, "the device does not take " + job.file);
    }
    for (;;) {
      // Each pass waits for one step, the erase or at least one new acknowledgement, or for
      // something that ends the update. The watchdog covers that whole wait, and events that
      // fulfil neither do not extend it.
      const bool stepped = WaitUntil(
          [&] {
            const bool ended = seen.eraseFailed || seen.timedOut || seen.dfuOff ||
                               seen.refusedBlock || seen.finished || seen.eraseRefused ||
                               seen.protocolError || seen.restarted;
            return ended || (stage == Stage::kErase ? seen.erased.has_value() : seen.anyAck);
          },
          Clock::now() + kWatchdog);
      // Copied before the tests below so that each failure carries the counts reached so far.
      outcome.blocksSent = controller.BlocksSent();
      outcome.bytesAcknowledged = seen.bytes;
      if (events.Interrupted()) return Interrupted();
      if (!stepped) {
        return FailClosed(EXIT_TIMEOUT, "the device stopped answering (no reply for " +
                                            std::to_string(kWatchdog.count() / 1000) + " s)");
      }
      if (seen.eraseRefused) {
        seen.systemMode = *seen.eraseRefused;
        return RefuseSystemMode();
      }
      if (seen.protocolError) return FailClosed(EXIT_TIMEOUT, ProtocolErrorText());
      if (seen.restarted) return FailClosed(EXIT_TIMEOUT, RestartText());
      if (seen.eraseFailed) return FailClosed(EXIT_ERASE, "the device refused the erase");
      if (seen.refusedBlock) {
        // Blocks count from 0: block 3 covers bytes 768 to 1023.
        const std::uint32_t b = *seen.refusedBlock;
        return FailClosed(EXIT_WRITE, "the device refused block " + std::to_string(b) + " (bytes " +
                                          std::to_string(b * 256) + " to " +
                                          std::to_string(b * 256 + 255) +
                                          "): it answered with a write failure");
      }
      if (seen.timedOut) {
        return FailClosed(EXIT_TIMEOUT,
                          stage == Stage::kErase
                              ? std::string("the device did not answer the erase within 5000 ms")
                              : "the device stopped answering after " + std::to_string(seen.bytes) +
                                    " of " + std::to_string(outcome.size) +
                                    " bytes (no reply to a block within 1000 ms)");
      }
      if (seen.dfuOff) {
        return FailClosed(EXIT_TIMEOUT, "the device left DFU mode during the update");
      }
      if (stage == Stage::kErase && seen.erased) {
        if (seen.erased->systemMode != 0) {
          seen.systemMode = seen.erased->systemMode;
          return FailClosed(EXIT_CONNECT,
                            "the device reported system mode " + std::to_string(seen.systemMode) +
                                " during the erase; no block was sent",
                            "system_mode");
        }
        out.Line("Erased");
        // From here the loop waits for acknowledgements instead of the erase, and a failure tells
        // the user that the board holds an incomplete image.
        stage = Stage::kWrite;
        continue;
      }
      if (seen.finished) break;
      // Makes the next pass wait for a fresh acknowledgement with a fresh watchdog; left set, the
      // loop would spin without waiting.
      seen.anyAck = false;
    }
    outcome.seconds = Elapsed();
    outcome.bytesAcknowledged = seen.bytes;
    // Success is every block of the image acknowledged once: the bytes
    // acknowledged are the image's size rounded up to the block.
    const std::uint32_t wantBlocks = (outcome.size + kBlockBytes - 1) / kBlockBytes;
    if (seen.finishedBlocks != wantBlocks || seen.bytes != outcome.size) {
      return FailClosed(EXIT_TIMEOUT, "the device acknowledged " +
                                          std::to_string(seen.finishedBlocks) + " of " +
                                          std::to_string(wantBlocks) + " blocks (" +
                                          std::to_string(seen.finishedBlocks * kBlockBytes) +
                                          " of " + std::to_string(wantBlocks * kBlockBytes) +
                                          " bytes); the update is not complete");
    }
    // The device answered the last frame: from here the result is reported
    // whatever signal arrives.
    events.HoldInterrupts();
    // Called after interrupts are held, so the caller's hook cannot be followed by a run reported
    // as interrupted.
    if (job.onLastAnswer) job.onLastAnswer();
    out.Progress(seen.bytes, outcome.size, outcome.seconds);
    out.Line("Written " + std::to_string(seen.bytes) + " bytes in " + Seconds(outcome.seconds) +
             " (" + Rate(seen.bytes, outcome.seconds) + ")");

    // All blocks are acknowledged, so a later failure no longer gets the note about incomplete
    // firmware.
    stage = Stage::kLeave;
    if (job.stayInDfu) {
      out.Line("The device stays in DFU mode");
    } else {
      controller.SwitchDfu(false);
      // Replies still count while DFU off is awaited: a stray or second
      // acknowledgement, or a refusal, is a failure.
      WaitUntil(
          [&] { return seen.dfuOff || seen.protocolError || seen.refusedBlock || seen.restarted; },
          Clock::now() + kDfuOffWait);
      if (seen.protocolError) return FailClosed(EXIT_TIMEOUT, ProtocolErrorText());
      if (seen.restarted) return FailClosed(EXIT_TIMEOUT, RestartText());
      // A missing confirmation is a warning and not a failure, as the image is already written;
      // the JSON shows it as dfu_exit_confirmed false.
      outcome.dfuExitConfirmed = seen.dfuOff;
      if (outcome.dfuExitConfirmed) {
        out.Line("DFU mode off: the new firmware runs");
      } else {
        out.Warning("the device did not confirm leaving DFU mode");
      }
    }
    stage = Stage::kDone;
    return Finish();
  }

  // --expect and --stamp (see expect_pattern.h, image_stamp.h).

  // Before the erase: DFU mode off again, so that the device runs what it ran.
  bool LeaveDfuUnerased() {
    // Cleared so that only a DFU off sent in answer to this switch counts.
    seen.dfuOff = false;
    controller.SwitchDfu(false);
    outcome.dfuExitConfirmed = WaitUntil([&] { return seen.dfuOff; }, Clock::now() + kDfuOffWait);
    return outcome.dfuExitConfirmed;
  }

  // Whether DFU mode was left goes into the message, since the user needs to know what state the
  // refused device is in.
  FlashOutcome& RefuseDevice() {
    const bool off = LeaveDfuUnerased();
    if (events.Interrupted()) return Interrupted();
    return FailClosed(EXIT_DEVICE, ExpectMismatchText(outcome.executeText, job.expect, off));
  }

  // Takes this board's serial number and writes it into the image; false
  // with the failure recorded.
  bool StampSerial() {
    const SerialTake take = TakeSerialNumber(job.serialFile);
    if (!take.number) {
      // The device is taken back out of DFU mode before the failure is reported; the same is done
      // when the stamp cannot be written.
      LeaveDfuUnerased();
      FailClosed(EXIT_FAILURE_OTHER, take.error + "; nothing was erased", "serial_file");
      return false;
    }
    // Recorded before the stamp is tried, so a run that fails on the stamp still reports which
    // number it took.
    outcome.serial = take.number;
    const StampBytesResult bytes = StampBytes(*job.stamp, *take.number);
    // The image is touched only when the stamp bytes could be made. No error text together with a
    // false result therefore means that the controller refused the place, which the message below
    // tells apart.
    const bool written =
        bytes.error.empty() && controller.OverwriteImage(job.stamp->address, bytes.bytes);
    if (!written) {
      LeaveDfuUnerased();
      FailClosed(EXIT_IMAGE,
                 (bytes.error.empty()
                      ? "the stamp " + StampSpecText(*job.stamp) + " does not lie inside the image"
                      : bytes.error) +
                     "; nothing was erased",
                 "image");
      return false;
    }
    const auto img = controller.Image();
    // The checksum and hash taken at the load no longer describe the image once it is stamped, so
    // both are taken again for the report.
    outcome.checksum = img.checksum;
    outcome.fileSha256 = Sha256Hex(controller.ImageBytes());
    out.Line("Serial number " + std::to_string(*take.number) + " at " + StampSpecText(*job.stamp) +
             ", checksum " + ChecksumText(img.checksum));
    return true;
  }

  // Call it only when seen.protocolError is set. The reply is sorted twice, by block or erase and
  // by success or failure: REPLY_WRITE_OK reads as a success reply to a block that was not sent.
  std::string ProtocolErrorText() const {
    const ev::ProtocolError& e = *seen.protocolError;
    const bool block = e.reply == REPLY_WRITE_OK || e.reply == REPLY_WRITE_FAIL;
    return std::string(block ? "the device answered a block that was not sent"
                             : "the device answered an erase that was not sent") +
           " (a " +
           (e.reply == REPLY_WRITE_OK || e.reply == REPLY_ERASE_OK ? "success" : "failure") +
           " reply after " + std::to_string(e.blocksAcknowledged) +
           " acknowledged blocks); the device's flash cannot be trusted and needs a complete "
           "flash";
  }

  std::string RestartText() const {
    return "the device restarted during the update (it sent its execute information again "
           "after " +
           std::to_string(seen.bytes) + " of " + std::to_string(outcome.size) +
           " bytes were acknowledged); it needs a complete flash";
  }

  // The caller puts the mode into seen.systemMode first, as Run does for a refused erase. The
  // result name "system_mode" sets this apart from other failures with the exit code EXIT_CONNECT.
  FlashOutcome& RefuseSystemMode() {
    return FailClosed(EXIT_CONNECT,
                      "the device reports system mode " + std::to_string(seen.systemMode) +
                          ", in which it must not be erased; nothing was erased",
                      "system_mode");
  }

  // The way to fail once the port is open: it closes before printing, so the port is free by the
  // time the user reads the error. The stage must still be the one in which the failure happened.
  FlashOutcome& FailClosed(int code, std::string why, std::string result = {}) {
    // The device acknowledged the erase: what it holds now is part of an image.
    if (stage == Stage::kWrite) {
      why +=
          "; the firmware on the board is incomplete: flash it again (leaving DFU mode would "
          "start it as it is)";
    }
    Close();
    return Fail(code, std::move(why), std::move(result));
  }

  // Adds no message, so it serves both a success and a failure that was recorded earlier.
  FlashOutcome& Finish() {
    Close();
    return outcome;
  }

  // Opens the port and switches DFU mode off without loading an image, so the job needs no file.
  // Unlike in Run, a missing confirmation is a failure here, because leaving DFU mode is the whole
  // task.
  FlashOutcome LeaveDfu() {
    if (!OpenPort()) {
      if (events.Interrupted()) return Interrupted();
      if (seen.portFailure) return Fail(EXIT_PORT, PortFailureText(*seen.portFailure));
      return Fail(EXIT_PORT, "cannot open port " + job.port);
    }
    stage = Stage::kLeave;
    controller.SwitchDfu(false);
    outcome.dfuExitConfirmed =
        WaitUntil([&] { return seen.dfuOff; }, Clock::now() + milliseconds(job.connectTimeoutMs));
    if (events.Interrupted()) return Interrupted();
    if (!outcome.dfuExitConfirmed) {
      return FailClosed(EXIT_CONNECT, "the device did not confirm leaving DFU mode within " +
                                          std::to_string(job.connectTimeoutMs) + " ms");
    }
    // The device's answer to DFU off says nothing of what its flash holds,
    // and this run sent no block: it cannot know.
    out.Line("DFU mode off: the device runs the firmware it holds");
    out.Line(
        "If its last update did not finish, that firmware is incomplete and only a complete "
        "flash makes it whole: brevant-cli flash -p " +
        job.port + " FILE");
    stage = Stage::kDone;
    return Finish();
  }

  FlashJob job;
  // Held by reference, so the caller's output object has to outlive the session.
  TerminalOutput& out;
  EventQueue events;
  UpdateService controller;
  FlashOutcome outcome;
  Stage stage = Stage::kImage;
  // Only a starting value, so that Elapsed is defined early; Run sets it again right before the
  // update.
  Clock::time_point started = Clock::now();
  bool closed = false;
};

FlashSession::FlashSession(FlashJob job, TerminalOutput& out)
    : impl_(std::make_unique<Impl>(std::move(job), out)) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header does not
// have it.
FlashSession::~FlashSession() = default;

FlashOutcome FlashSession::Run() {
  return impl_->Run();
}

FlashOutcome FlashSession::LeaveDfu() {
  return impl_->LeaveDfu();
}

void FlashSession::Interrupt(int exitCode) {
  // Leaves only the exit code in the queue. The running step notices it at its next check, stops
  // waiting and reports it through Interrupted.
  impl_->events.Interrupt(exitCode);
}

std::string FlashJson(const FlashJob& job, const FlashOutcome& o) {
  char num[64];
  std::string j = "{";
  j += "\"result\":" + JsonString(o.result);
  j += ",\"exit_code\":" + std::to_string(o.exitCode);
  j += ",\"port\":" + JsonString(job.port);
  // A job without a file, as for leaving DFU mode, gets none of the image and transfer fields.
  if (!job.file.empty()) {
    j += ",\"file\":" + JsonString(AbsoluteFileName(job.file));
    j += ",\"file_sha256\":" + JsonString(o.fileSha256);
    j += ",\"size\":" + std::to_string(o.size);
    j += ",\"checksum\":" + JsonString(ChecksumText(o.checksum));
    j += ",\"blocks_sent\":" + std::to_string(o.blocksSent);
    j += ",\"bytes_acknowledged\":" + std::to_string(o.bytesAcknowledged);
    // "seconds" and "transfer_seconds" are different times: the second runs from the start of the
    // erase to the last answer, and only it is used for the rate.
    std::snprintf(num, sizeof num, "%.3f", o.attemptSeconds);
    j += ",\"seconds\":" + std::string(num);
    std::snprintf(num, sizeof num, "%.3f", o.seconds);
    j += ",\"transfer_seconds\":" + std::string(num);
    std::snprintf(num, sizeof num, "%.1f", o.seconds > 0 ? o.size / o.seconds : 0.0);
    j += ",\"bytes_per_second\":" + std::string(num);
    j += ",\"execute_text\":" + JsonString(o.executeText);
    j += ",\"recovered_from_dfu\":" + std::string(o.recoveredFromDfu ? "true" : "false");
  }
  j += ",\"dfu_exit_confirmed\":" + std::string(o.dfuExitConfirmed ? "true" : "false");
  // Tested for presence and not for its value, so a serial number of 0 is still written.
  if (o.serial) j += ",\"serial\":" + std::to_string(*o.serial);
  if (!o.message.empty()) j += ",\"message\":" + JsonString(o.message);
  return j + "}";
}

}  // namespace brevant::cli
