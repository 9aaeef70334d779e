#pragma once
// The words of a board update: the line of each step (StepText),
// why a run failed, how far an interrupted run got, and the warnings on the
// way. Every text a person reads of a flash is made here from typed facts;
// nothing here decides what a run does, and no caller compares these texts.
// Guard times and the block size are quoted from the protocol's constants.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image_error.h"
#include "update/board_stages.h"
#include "update/board_steps.h"
#include "update/image_stamp.h"
#include "update/update_events.h"

namespace brevant {

// The line of a step: "Port /dev/ttyUSB0 opened", "Erasing...", ...
std::string StepText(const BoardStep& step);

// "warning: TEXT": a warning as it is shown, after "brevant-cli: " or a port.
std::string WarningText(const std::string& text);

// leave-dfu, after DFU mode off: what the device runs and how to make it whole.
std::string HeldFirmwareHintText(const std::string& port);

// --- the wait for a port (--wait) ---
std::string PortWaitTimedOutText(const std::string& port, double waitSeconds);
std::string PortWaitInterruptedText(int exitCode, const std::string& port);

// --- a run stopped by a signal (exit code 130 or 143) in `stage` ---
struct InterruptedRun {
  int exitCode = 130;
  BoardStage stage = BoardStage::kImage;
  bool deviceAnswered = false;     // kConnect: DFU on or the execute information came
  bool dfuSwitchedOff = false;     // kConnect: DFU off was sent again before anything was erased
  std::uint32_t bytesWritten = 0;  // kWrite: acknowledged
  std::uint32_t imageSize = 0;
  std::string port;
};
std::string InterruptionText(const InterruptedRun& run);

// --- the image ---
std::string EmptyImageText(const std::string& file);
std::string ImageNotTakenText(const std::string& file);
// The station: the file changed on disk after the image was pinned.
std::string PinnedImageKeptText(const std::string& file, const std::string& sha256);
// A recipe pins the image to another SHA-256 than the file's.
std::string PinMismatchText(const std::string& file, const std::string& sha256,
                            const std::string& pinned);

// --- the port and the connection ---
std::string PortNotOpenedText(const std::string& port);
std::string DeviceNotReadyText();
std::string DfuUnconfirmedText(int connectTimeoutMs);
std::string NoDfuAnswerText(int connectTimeoutMs);
// The DFU on frame did not go out: "the port failed while DFU on was written".
std::string DfuOnNotSentText(platform::WriteStatus status);
std::string NoExecuteInformationText();
std::string DfuOffUnconfirmedText(int connectTimeoutMs);  // leave-dfu

// --- --stamp and --serial-file, before the erase ---
std::string SerialNotTakenText(const std::string& takeError);
std::string StampFailedText(const StampSpec& stamp, const std::string& bytesError);

// --- the device's system mode ---
std::string SystemModeRefusalText(std::uint8_t systemMode);
std::string SystemModeDuringEraseText(std::uint8_t systemMode);
std::string SystemModeInTransferText(const ev::SystemModeInTransfer& report);

// --- the erase and the blocks ---
std::string StoppedAnsweringText(std::chrono::milliseconds watchdog);
std::string ProtocolErrorText(const ev::ProtocolError& error);
std::string RestartText(std::uint32_t bytesAcknowledged, std::uint32_t imageSize);
// The device announced itself again after it was checked, before the erase.
std::string RestartBeforeEraseText();
std::string EraseRefusedText();
std::string BlockRefusedText(std::uint32_t block);
// The guard timer ran out: for the erase in kErase, else for a block.
std::string GuardTimeOutText(BoardStage stage, std::uint32_t bytesAcknowledged,
                             std::uint32_t imageSize);
std::string LeftDfuDuringUpdateText();
// The erase's or a block's frame did not go out: "the port failed while block
// 3 was written, after N of M bytes".
std::string WriteFailedText(const ev::WriteFailed& failed, std::uint32_t bytesAcknowledged,
                            std::uint32_t imageSize);
// A network port's connection ended: "the connection to HOST:PORT closed
// after N of M bytes".
std::string ConnectionClosedText(const ev::ConnectionClosed& closed,
                                 std::uint32_t bytesAcknowledged, std::uint32_t imageSize);
std::string IncompleteTransferText(std::uint32_t blocksAcknowledged, std::uint32_t blocksWanted);
// Added to a failure once the device holds part of an image.
std::string IncompleteFirmwareText();

// --- warnings during a run ---
std::string UnexpectedReplyWarning(const ev::ReplyRejected& reply);
std::string DfuExitUnconfirmedWarning();

}  // namespace brevant
