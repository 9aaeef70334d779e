#pragma once
// The simulated device: DFU mode, a 64 KiB flash, and the replies it gives
// to each decoded command, with optional injected faults. Pure: it returns
// the bytes to send and when; the caller owns the line and the clock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_decoder.h"
#include "reply_encoder.h"

namespace brevant::sim {

enum class ReplyOrder : std::uint8_t {
  kExecFirst,  // execute information, then the DFU on reply
  kDfuFirst,   // the DFU on reply, then the execute information
};

struct DeviceConfig {
  ReplyOrder order = ReplyOrder::kExecFirst;
  std::string execText = "SIM-1.0";
  std::optional<std::uint8_t> sysMode;  // system-mode frame after the execute information
  std::uint32_t dfuOnMs = 0;            // delay of the replies to DFU on
  std::uint32_t eraseMs = 20;           // delay of the erase reply
  std::uint32_t writeMs = 1;            // delay of each block's reply
  bool failErase = false;               // every erase is answered with a failure
  // Block indices count the block frames received since the last erase,
  // from 0. Each of these faults strikes once, at the first block of that index.
  std::optional<std::uint32_t> failWriteAt;     // not stored, failure reply
  std::optional<std::uint32_t> dropReplyAt;     // stored, no reply
  std::optional<std::uint32_t> corruptReplyAt;  // stored, reply with a wrong checksum
  std::optional<std::uint32_t> dupAckAt;        // stored, acknowledged twice
  std::optional<std::uint32_t> execAgainAt;     // not stored: the loader restarts and
                                                // sends its execute information again
  std::optional<std::uint32_t> execAfterAckAt;  // stored and acknowledged, then the loader
                                                // restarts: its execute information, and
                                                // no block stored until the next erase
  // A block at this address is never stored and is answered with a failure,
  // every time it comes.
  std::optional<std::uint32_t> refuseAddr;
  // A block acknowledgement nobody asked for, 50 ms after the execute
  // information of the first DFU on.
  bool strayAck = false;
  // An erase acknowledgement nobody asked for, this long after the first DFU
  // on frame: the late reply of an erase from an interrupted earlier run.
  std::optional<std::uint32_t> lateEraseReplyMs;
  std::uint32_t execDelayMs = 0;  // the execute information comes this much later
  // The loader announces itself a second time, this long after the first
  // DFU on frame (a restart before the erase), with this text (empty: the
  // same as the first).
  std::optional<std::uint32_t> execRepeatMs;
  std::string execRepeatText;
  bool silent = false;      // acts on commands but never replies
  bool noise = false;       // a few bytes other than 0xAA before each reply
  bool once = false;        // the DFU off reply ends the session
  bool startInDfu = false;  // in DFU mode from the start (left so earlier)
};

// Bytes to send `delayMs` after the command has arrived.
struct Reply {
  std::uint32_t delayMs = 0;
  Bytes bytes;
};

struct DeviceResponse {
  std::vector<Reply> replies;  // in sending order
  bool endSession = false;     // end once these replies have been sent
};

struct FrameCounts {
  std::uint64_t dfuOn = 0;
  std::uint64_t dfuOff = 0;
  std::uint64_t erase = 0;
  std::uint64_t write = 0;
  std::uint64_t other = 0;
  std::uint64_t bad = 0;  // length, checksum or reserved-byte errors
};

class Device {
 public:
  explicit Device(DeviceConfig config);

  DeviceResponse OnCommand(const DecodedCommand& command);

  const FrameCounts& Counts() const { return counts_; }
  bool InDfuMode() const { return dfuMode_; }
  // True when DFU mode was entered at some time and is not active now.
  bool DfuExited() const { return everInDfu_ && !dfuMode_; }
  // Blocks stored since the last successful erase.
  std::uint64_t BlocksWritten() const { return blocksWritten_; }
  // The flash from address 0 to the end of the highest block stored since
  // the last successful erase.
  std::span<const std::uint8_t> WrittenSpan() const;
  std::span<const std::uint8_t> Flash() const { return flash_; }

 private:
  void OnDfuSwitch(const DecodedCommand& command, DeviceResponse& response);
  void OnErase(DeviceResponse& response);
  void OnWriteBlock(const DecodedCommand& command, DeviceResponse& response);
  void Send(DeviceResponse& response, std::uint32_t delayMs, Bytes frame);
  std::uint8_t NextNoiseByte();

  DeviceConfig config_;
  FrameCounts counts_;
  std::vector<std::uint8_t> flash_;
  bool dfuMode_ = false;
  bool everInDfu_ = false;
  bool erased_ = false;  // a successful erase in the current DFU session
  std::uint32_t blockIndex_ = 0;
  std::uint64_t blocksWritten_ = 0;
  std::size_t spanEnd_ = 0;
  bool failWriteDone_ = false;
  bool dropReplyDone_ = false;
  bool corruptReplyDone_ = false;
  bool dupAckDone_ = false;
  bool execAgainDone_ = false;
  bool execAfterAckDone_ = false;
  bool firstDfuOnDone_ = false;  // the one-time replies of the first DFU on were given
  std::uint32_t noiseState_ = 0x2545F491;
};

}  // namespace brevant::sim
