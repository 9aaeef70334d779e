// The words of a board update (board_wording.h).

#include "update/board_wording.h"

#include <cstdio>
#include <type_traits>
#include <variant>

#include "protocol/command_frame.h"
#include "protocol/update_timeouts.h"
#include "update/failure_text.h"

namespace brevant {
namespace {

// How a port's write ended, after "the port": "failed", "took no bytes in
// time", "was closed".
const char* WriteOutcomeText(platform::WriteStatus status) {
  switch (status) {
    case platform::WriteStatus::kTimedOut:
      return "took no bytes in time";
    case platform::WriteStatus::kAborted:
      return "was closed";
    case platform::WriteStatus::kComplete:
    case platform::WriteStatus::kFailed:
      break;
  }
  return "failed";
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

// The mean speed in units of 1024 bytes: 51200 bytes in 4 s give 51200 / 4 / 1024 = 12.5 KiB/s. A
// time of zero gives 0.0 instead of a division by zero.
std::string Rate(std::uint32_t bytes, double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB/s", s > 0 ? bytes / s / 1024 : 0.0);
  return text;
}

// A wait as --wait gave it: "20 s", "0.5 s".
std::string WaitText(double s) {
  // %g drops trailing zeros, which the fixed decimals of Seconds would keep: 20.0 gives "20 s",
  // not "20.00 s".
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

// Starts with "; " because it is appended to a finished clause. Only a text for a failure that
// comes before the erase may end with it.
constexpr const char* kNothingErased = "; nothing was erased";
// The counterpart for a run stopped once the erase began: the flash may be blank or half written,
// so the reader is sent to a complete flash.
constexpr const char* kNeedsCompleteFlash =
    "; the device stays in DFU mode and needs a complete flash";

}  // namespace

// Picks the line by the step's type at compile time. std::visit needs one return type for all
// alternatives, hence the explicit std::string: without it the branches that return a plain
// literal and those that build a string would differ, and the call would not compile.
std::string StepText(const BoardStep& step) {
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, step::WaitingToStart>) {
          return "waiting to start";
        } else if constexpr (std::is_same_v<T, step::WaitingForPort>) {
          return "waiting up to " + WaitText(s.seconds) + " for port " + s.port;
        } else if constexpr (std::is_same_v<T, step::Starting>) {
          return "starting";
        } else if constexpr (std::is_same_v<T, step::Connecting>) {
          return "connecting";
        } else if constexpr (std::is_same_v<T, step::ImageChecked>) {
          return "Image " + s.file + ": " + std::to_string(s.size) + " bytes, checksum " +
                 ChecksumText(s.checksum) + ", SHA-256 " + s.sha256;
        } else if constexpr (std::is_same_v<T, step::PortOpened>) {
          return "Port " + s.port + " opened";
        } else if constexpr (std::is_same_v<T, step::DeviceAnswered>) {
          return "Device: " + s.executeText;
        } else if constexpr (std::is_same_v<T, step::LeavingStaleDfu>) {
          return "The device is already in DFU mode: switching DFU mode off and on";
        } else if constexpr (std::is_same_v<T, step::SerialStamped>) {
          return "Serial number " + std::to_string(s.number) + " at " + StampSpecText(s.stamp) +
                 ", checksum " + ChecksumText(s.checksum);
        } else if constexpr (std::is_same_v<T, step::Erasing>) {
          return "Erasing...";
        } else if constexpr (std::is_same_v<T, step::Erased>) {
          return "Erased";
        } else if constexpr (std::is_same_v<T, step::Written>) {
          return "Written " + std::to_string(s.bytes) + " bytes in " + Seconds(s.seconds) + " (" +
                 Rate(s.bytes, s.seconds) + ")";
        } else if constexpr (std::is_same_v<T, step::StayingInDfu>) {
          return "The device stays in DFU mode";
        } else if constexpr (std::is_same_v<T, step::NewFirmwareRuns>) {
          return "DFU mode off: the new firmware runs";
        } else {
          // The last alternative is asserted, not assumed: a step type added to BoardStep without
          // a branch above stops the build here instead of being shown as held firmware.
          static_assert(std::is_same_v<T, step::HeldFirmwareRuns>);
          return "DFU mode off: the device runs the firmware it holds";
        }
      },
      step);
}

std::string WarningText(const std::string& text) {
  return "warning: " + text;
}

std::string HeldFirmwareHintText(const std::string& port) {
  return "If its last update did not finish, that firmware is incomplete and only a complete "
         "flash makes it whole: brevant-cli flash -p " +
         port + " FILE";
}

std::string PortWaitTimedOutText(const std::string& port, double waitSeconds) {
  return "port " + port + " did not appear within " + WaitText(waitSeconds);
}

std::string PortWaitInterruptedText(int exitCode, const std::string& port) {
  // The std::string wrapper is needed: the conditional yields a const char*, which cannot be added
  // to the literal that follows.
  return std::string(exitCode == 143 ? "terminated" : "interrupted") + " while waiting for port " +
         port + "; nothing was sent";
}

// Builds one sentence from the signal word and the stage reached; the stage decides what is said
// of the flash: untouched up to kConnect, unusable from kErase, complete from kLeave. Exit code
// 143 in kWrite at 2048 of 65536 bytes reads "terminated after 2048 of 65536 bytes were written",
// followed by the advice to flash completely.
std::string InterruptionText(const InterruptedRun& run) {
  std::string why = run.exitCode == 130 ? "interrupted" : "terminated";
  switch (run.stage) {
    case BoardStage::kImage:
    case BoardStage::kPort:
      why += " before the device was reached";
      break;
    case BoardStage::kConnect:
      why += " while switching the device into DFU mode; nothing was erased";
      // DFU off sent again outranks the earlier answer, since it is the later fact. With neither
      // flag set the device's mode is not known, and the text says nothing of it.
      if (run.dfuSwitchedOff) {
        why += "; DFU mode was switched off again";
      } else if (run.deviceAnswered) {
        why += "; the device stays in DFU mode";
      }
      break;
    case BoardStage::kErase:
      why += " during the erase";
      why += kNeedsCompleteFlash;
      break;
    case BoardStage::kWrite:
      why += " after " + std::to_string(run.bytesWritten) + " of " + std::to_string(run.imageSize) +
             " bytes were written";
      why += kNeedsCompleteFlash;
      break;
    case BoardStage::kLeave:
    case BoardStage::kDone:
      // The image is written by now, so the advice is to leave DFU mode, not to flash again.
      why +=
          " after the update, before DFU mode was left; the device stays in DFU mode "
          "('brevant-cli leave-dfu -p " +
          run.port + "' starts the new firmware)";
      break;
  }
  return why;
}

std::string EmptyImageText(const std::string& file) {
  return "cannot use " + file + ": the image is empty";
}

std::string PinnedImageKeptText(const std::string& file, const std::string& sha256) {
  return file + " changed on disk; every board still gets the image checked at start (SHA-256 " +
         sha256 + ")";
}

std::string PinMismatchText(const std::string& file, const std::string& sha256,
                            const std::string& pinned) {
  return "cannot use " + file + ": its image's SHA-256 is " + sha256 + ", but the recipe pins " +
         pinned + "; nothing was flashed";
}

std::string ImageNotTakenText(const std::string& file) {
  return "the device does not take " + file;
}

std::string PortNotOpenedText(const std::string& port) {
  return "cannot open port " + port;
}

std::string DeviceNotReadyText() {
  return "the device sent its execute information but did not get ready for the update in time";
}

std::string DfuUnconfirmedText(int connectTimeoutMs) {
  return "the device sent its execute information but did not confirm DFU mode within " +
         std::to_string(connectTimeoutMs) + " ms";
}

std::string DfuOnNotSentText(platform::WriteStatus status) {
  return std::string("the port ") + WriteOutcomeText(status) + " while DFU on was written";
}

std::string NoDfuAnswerText(int connectTimeoutMs) {
  return "the device did not answer the DFU switch within " + std::to_string(connectTimeoutMs) +
         " ms (no reply; check the port and that the device is on)";
}

std::string NoExecuteInformationText() {
  return "the device answers DFU on but sends no execute information, even after switching DFU "
         "mode off and on";
}

std::string DfuOffUnconfirmedText(int connectTimeoutMs) {
  return "the device did not confirm leaving DFU mode within " + std::to_string(connectTimeoutMs) +
         " ms";
}

std::string SerialNotTakenText(const std::string& takeError) {
  return takeError + kNothingErased;
}

// An empty bytesError means that the stamp's place, not its bytes, was the trouble. The
// parentheses matter: + binds tighter than ?:, so without them the ending would be added to the
// second choice only.
std::string StampFailedText(const StampSpec& stamp, const std::string& bytesError) {
  return (bytesError.empty()
              ? "the stamp " + StampSpecText(stamp) + " does not lie inside the image"
              : bytesError) +
         kNothingErased;
}

std::string SystemModeRefusalText(std::uint8_t systemMode) {
  return "the device reports system mode " + std::to_string(systemMode) +
         ", in which it must not be erased" + kNothingErased;
}

// Unlike SystemModeRefusalText this must not end in kNothingErased: the old firmware is already
// gone, so the board has to be flashed again even though no block was sent.
std::string SystemModeDuringEraseText(std::uint8_t systemMode) {
  return "the device reported system mode " + std::to_string(systemMode) +
         " during the erase; the firmware on the board was erased and no block was sent: flash "
         "it again when the device allows it";
}

std::string SystemModeInTransferText(const ev::SystemModeInTransfer& report) {
  return "the device reported system mode " + std::to_string(report.systemMode) +
         " during the transfer, after " + std::to_string(report.blocksAcknowledged) +
         " blocks were acknowledged, and holds the rest back";
}

// Whole seconds, rounded down by the integer division: 12500 ms reads "12 s".
std::string StoppedAnsweringText(std::chrono::milliseconds watchdog) {
  return "the device stopped answering (no reply for " + std::to_string(watchdog.count() / 1000) +
         " s)";
}

std::string ProtocolErrorText(const ev::ProtocolError& e) {
  constexpr const char* kUntrusted =
      "; the device's flash cannot be trusted and needs a complete flash";
  if (e.why == ev::StrayReply::kBeforeBlockLeft) {
    return "the device acknowledged block " + std::to_string(e.blocksAcknowledged) +
           " before it had been sent: it answered a block twice (" +
           std::to_string(e.blocksAcknowledged) + " acknowledged blocks)" + kUntrusted;
  }
  if (e.why == ev::StrayReply::kAfterLastBlock) {
    const bool mode = e.reply == REPLY_SYS_MODE;
    return std::string("the device answered again after the last block was acknowledged (") +
           (mode ? "a system-mode report" : "a reply other than DFU off's") + " after " +
           std::to_string(e.blocksAcknowledged) +
           " acknowledged blocks): it answered a block twice or restarted" + kUntrusted;
  }
  const bool block = e.reply == REPLY_WRITE_OK || e.reply == REPLY_WRITE_FAIL;
  return std::string(block ? "the device answered a block that was not sent"
                           : "the device answered an erase that was not sent") +
         " (a " + (e.reply == REPLY_WRITE_OK || e.reply == REPLY_ERASE_OK ? "success" : "failure") +
         " reply after " + std::to_string(e.blocksAcknowledged) +
         " acknowledged blocks); the device's flash cannot be trusted and needs a complete flash";
}

std::string RestartText(std::uint32_t bytesAcknowledged, std::uint32_t imageSize) {
  return "the device restarted during the update (it sent its execute information again after " +
         std::to_string(bytesAcknowledged) + " of " + std::to_string(imageSize) +
         " bytes were acknowledged); it needs a complete flash";
}

std::string RestartBeforeEraseText() {
  return "the device restarted before the erase; nothing was erased";
}

std::string EraseRefusedText() {
  return "the device refused the erase";
}

std::string BlockRefusedText(std::uint32_t block) {
  // Block numbers count from 0 and the range includes its last byte: were BLOCK_SIZE 1024, block 3
  // would span bytes 3072 to 4095. Widening before the multiplication keeps a large block number
  // from wrapping at 32 bits.
  const std::uint64_t first = std::uint64_t{block} * BLOCK_SIZE;
  return "the device refused block " + std::to_string(block) + " (bytes " + std::to_string(first) +
         " to " + std::to_string(first + BLOCK_SIZE - 1) + "): it answered with a write failure";
}

std::string GuardTimeOutText(BoardStage stage, std::uint32_t bytesAcknowledged,
                             std::uint32_t imageSize) {
  // Only kErase selects the erase wording, and the byte counts are then unused. Any other stage is
  // worded as a wait for a block, so the caller must pass the stage in which the timer ran out.
  if (stage == BoardStage::kErase) {
    return "the device did not answer the erase within " + std::to_string(kEraseGuardMs) + " ms";
  }
  return "the device stopped answering after " + std::to_string(bytesAcknowledged) + " of " +
         std::to_string(imageSize) + " bytes (no reply to a block within " +
         std::to_string(kBlockGuardMs) + " ms)";
}

std::string ConnectionClosedText(const ev::ConnectionClosed& closed,
                                 std::uint32_t bytesAcknowledged, std::uint32_t imageSize) {
  return "the connection to " + closed.endpoint + " closed after " +
         std::to_string(bytesAcknowledged) + " of " + std::to_string(imageSize) +
         " bytes (the serial server ended it)";
}

std::string WriteFailedText(const ev::WriteFailed& failed, std::uint32_t bytesAcknowledged,
                            std::uint32_t imageSize) {
  const std::string what =
      failed.erase ? std::string("the erase") : "block " + std::to_string(failed.block);
  return std::string("the port ") + WriteOutcomeText(failed.status) + " while " + what +
         " was written, after " + std::to_string(bytesAcknowledged) + " of " +
         std::to_string(imageSize) + " bytes";
}

std::string LeftDfuDuringUpdateText() {
  return "the device left DFU mode during the update";
}

// The byte figures are block counts times BLOCK_SIZE, multiplied in 64 bits, so they stand for
// whole blocks and not for the image's exact length.
std::string IncompleteTransferText(std::uint32_t blocksAcknowledged, std::uint32_t blocksWanted) {
  return "the device acknowledged " + std::to_string(blocksAcknowledged) + " of " +
         std::to_string(blocksWanted) + " blocks (" +
         std::to_string(std::uint64_t{blocksAcknowledged} * BLOCK_SIZE) + " of " +
         std::to_string(std::uint64_t{blocksWanted} * BLOCK_SIZE) +
         " bytes); the update is not complete";
}

// Not a sentence of its own: the leading "; " joins it to the failure text before it.
std::string IncompleteFirmwareText() {
  return "; the firmware on the board is incomplete: flash it again (leaving DFU mode would "
         "start it as it is)";
}

// The system mode is quoted only when the rejected reply is REPLY_SYS_MODE; for other replies the
// text stays general and does not read that field.
std::string UnexpectedReplyWarning(const ev::ReplyRejected& reply) {
  return reply.reply == REPLY_SYS_MODE
             ? "the device reports system mode " + std::to_string(reply.systemMode)
             : "the device sent a reply that fits no step of the update";
}

std::string DfuExitUnconfirmedWarning() {
  return "the device did not confirm leaving DFU mode";
}

}  // namespace brevant
