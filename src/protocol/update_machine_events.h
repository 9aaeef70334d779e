#pragma once
// What the update machine reports, as typed events: the device's replies
// and the steps of a transfer. The front ends render each in their own words
// (the window's texts in window/window_renderer, the command line's lines in
// cli/); nothing here is a text for people.

#include <cstdint>
#include <string>
#include <variant>

#include "platform/serial_device.h"
#include "protocol/reply_parser.h"

namespace brevant {
namespace ev {

// --- the device ---
struct DfuOn {};
struct DfuOff {};
struct ExecuteInformation {
  std::string text;  // UTF-8
  // Counts the device's announcements since the machine began, from 1: a
  // Start made on the strength of one announcement names it, and a later one
  // refuses that Start (RestartedBeforeErase).
  std::uint32_t announcement = 0;
};
// A reply the machine has no action for. For a system-mode report
// `systemMode` is the mode the device now reports.
struct ReplyRejected {
  ReplyEvent reply = REPLY_NONE;
  std::uint8_t systemMode = 0;
};

// --- the update ---
// The device's system mode forbids an erase; nothing was sent.
struct EraseRefused {
  std::uint8_t systemMode = 0;
};
// The device announced itself again after the announcement a Start was made
// on, and before the erase went out: it restarted. Nothing was sent.
struct RestartedBeforeErase {
  std::uint32_t announcement = 0;  // the device's latest announcement
};
// The device reported a nonzero system mode during a transfer: it holds the
// blocks back, and the transfer cannot finish.
struct SystemModeInTransfer {
  std::uint8_t systemMode = 0;
  std::uint32_t blocksAcknowledged = 0;
};
struct StartAccepted {};  // about to send the erase frame
struct EraseStarted {};   // the erase frame is out, the guard timer armed
struct Erased {
  std::uint8_t systemMode = 0;  // nonzero: no block follows
  std::uint32_t imageSize = 0;  // bytes about to be sent
};
struct EraseFailed {
  std::uint8_t systemMode = 0;
};
struct BlockAcknowledged {
  std::uint32_t block = 0;  // index of the acknowledged block
  std::uint32_t bytes = 0;  // image bytes acknowledged so far
  std::uint32_t sent = 0;   // bytes sent since the erase, whole blocks
  std::uint32_t total = 0;  // image bytes of this transfer
  bool more = false;        // blocks remain: the next one goes out now
};
struct BlockRefused {
  std::uint32_t block = 0;
};
// Every block from 0 to blocks - 1 was acknowledged once, in order.
struct Finished {
  std::uint32_t bytes = 0;   // image bytes acknowledged (the image's size)
  std::uint32_t blocks = 0;  // blocks acknowledged
};
struct TimedOut {
  std::uint32_t timer = 0;  // the timer's bit (TMR_FW_BURN...)
};
// A reply that cannot belong to anything outstanding, after this run's erase
// went out. It never advances the transfer, which ends here.
enum class StrayReply : std::uint8_t {
  // An erase or block reply with nothing of its kind outstanding (a stray or
  // second acknowledgement, or a refusal of nothing sent).
  kNothingOutstanding,
  // A block acknowledgement that came before the block outstanding had left
  // the host: the device answered an earlier block twice.
  kBeforeBlockLeft,
  // Any reply but DFU off's after the last block's acknowledgement: the
  // device answered a block twice (its count is ahead of what it stored), or
  // reported a system mode.
  kAfterLastBlock,
};
struct ProtocolError {
  ReplyEvent reply = REPLY_NONE;
  std::uint32_t blocksAcknowledged = 0;  // blocks of this transfer acknowledged before it
  StrayReply why = StrayReply::kNothingOutstanding;
};
// The erase or a block did not wholly reach the port's driver: the port
// failed or vanished, the write did not end within its bound, or the port
// was closed during it. The transfer ends at once: nothing the device could
// answer went out.
struct WriteFailed {
  platform::WriteStatus status = platform::WriteStatus::kFailed;
  bool erase = false;                    // the erase's frame; else block `block`'s
  std::uint32_t block = 0;               // index of the block whose frame failed
  std::uint32_t blocksAcknowledged = 0;  // blocks of this transfer acknowledged before it
};
// The device sent its execute information again after the erase went out
// and before it answered DFU off (an erase or a block outstanding, or every
// block acknowledged): it restarted. The transfer ends; nothing is reloaded.
struct DeviceRestarted {
  std::string text;  // the new execute text, UTF-8
};

// What ended a transfer: the event that said so, published just before.
//   - Finished: every block acknowledged (the only success);
//   - RestartedBeforeErase, EraseRefused: the Start was refused, nothing sent;
//   - EraseFailed, BlockRefused: the device refused the erase or a block;
//   - Erased: the erase was acknowledged in a nonzero system mode, so no
//     block follows;
//   - SystemModeInTransfer, ProtocolError, DeviceRestarted: see above;
//   - DfuOff: the device left DFU mode with the erase or a block outstanding;
//   - TimedOut: the guard timer (TMR_FW_BURN) ran out;
//   - WriteFailed: a frame did not go out.
using TransferCause = std::variant<Finished, RestartedBeforeErase, EraseRefused, EraseFailed,
                                   Erased, BlockRefused, SystemModeInTransfer, ProtocolError,
                                   DeviceRestarted, DfuOff, TimedOut, WriteFailed>;
// The one end of a transfer, reported once, by the first of the causes above
// to happen; what comes after it belongs to no transfer until the next Start.
struct TransferEnded {
  std::uint32_t transfer = 0;  // whose: the n-th Start's (RequestErase) transfer is n, from 1
  TransferCause cause;
};

}  // namespace ev

using MachineEvent =
    std::variant<ev::DfuOn, ev::DfuOff, ev::ExecuteInformation, ev::ReplyRejected, ev::EraseRefused,
                 ev::StartAccepted, ev::EraseStarted, ev::Erased, ev::EraseFailed,
                 ev::BlockAcknowledged, ev::BlockRefused, ev::Finished, ev::ProtocolError,
                 ev::DeviceRestarted, ev::RestartedBeforeErase, ev::SystemModeInTransfer,
                 ev::WriteFailed, ev::TransferEnded>;

}  // namespace brevant
