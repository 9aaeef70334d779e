#pragma once
// The update machine: every decision of an update, with no thread, ring,
// lock or clock of its own. Pure: reply bytes, the operator's Start, the
// block step, a guard time-out and a new port session go in; out come, in
// order, the actions its owner carries out before the next input: frames to
// send, the guard timer to arm or a timer to stop, the image to reload, and
// typed events. serial/protocol_thread drives it on the protocol thread.
//
// The rules it keeps:
//   - one request outstanding: the erase, then one block at a time, each
//     sent only after the acknowledgement of the one before;
//   - an erase or block reply that answers nothing outstanding is stale
//     input before this run's erase (dropped) and a protocol error after it;
//   - no erase while the device reports a nonzero system mode, and no block
//     after an erase acknowledged in one;
//   - never a block past the image, its buffer, or the 64 KiB that a block
//     address reaches;
//   - a block acknowledgement counts only for the block outstanding, once
//     that block has wholly left the host (BlockLeftHost): one that came
//     before is an earlier block's, answered twice, and ends the transfer;
//   - after the last block's acknowledgement, anything but the DFU off reply
//     (a surplus acknowledgement, an announcement, a system mode) ends the
//     transfer: the device's count and its flash disagree, or it restarted;
//   - the execute information during a transfer, or after its last block
//     until DFU off is answered, is a restart: the transfer ends and the
//     image being sent is not reloaded;
//   - a Start made on one announcement of the device is refused when the
//     device has announced itself again since: it restarted before the erase;
//   - a transfer sends the image snapshot its Start carried, and nothing else:
//     the machine reads no file and no buffer another thread can change;
//   - a frame of the transfer that did not go out (WriteFailed) ends it at
//     once: nothing more is sent, and no answer is awaited;
//   - each Start's transfer ends once, in ev::TransferEnded with its cause,
//     after the event that says it in full: whoever waits for a transfer
//     waits for that alone. A transfer that a new Start or a new port
//     session replaces ends without one.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "image/image_snapshot.h"
#include "protocol/command_frame.h"
#include "protocol/reply_parser.h"
#include "protocol/update_machine_events.h"
#include "protocol/update_timeouts.h"

namespace brevant {

// The pending request of the block step.
inline constexpr std::uint32_t CMD_UPDATE_APROM = 160;

// Bytes a transfer can address: a block's address field carries 16 bits.
inline constexpr std::uint32_t kAddressableBytes = 0x10000;

// What the owner does for the machine.
namespace act {
struct SendErase {};
// The block at `offset`; `data` stays valid until the machine's next input.
struct SendBlock {
  std::uint32_t offset = 0;
  std::span<const std::uint8_t> data;
};
struct ArmGuard {  // (re)starts TMR_FW_BURN
  std::int32_t ms = 0;
};
struct StopTimer {
  std::uint32_t timer = 0;
};
// The device is ready for an update: set its limits, reload the image.
struct ReloadImage {};
struct Publish {
  MachineEvent event;
};
}  // namespace act

using MachineAction = std::variant<act::SendErase, act::SendBlock, act::ArmGuard, act::StopTimer,
                                   act::ReloadImage, act::Publish>;
using MachineActions = std::vector<MachineAction>;

class UpdateMachine {
 public:
  // Whether the port handle is valid, asked when a request is stored: it is
  // stored only while the handle is valid ("Invalid device!").
  using PortOpenFn = std::function<bool()>;

  explicit UpdateMachine(PortOpenFn portOpen, GuardTimes guards = {});

  // A new reading of the line: the parser waits for a frame's first byte.
  void ResetParser() { parser_.ResetParser(); }
  // The fewest received bytes before a reply can end (ReplyParser).
  std::uint32_t BytesToFrameEnd() const { return parser_.BytesToFrameEnd(); }
  std::uint32_t BytesToReplyEnd() const { return parser_.BytesToReplyEnd(); }
  bool InFrame() const { return parser_.InFrame(); }

  // One received byte.
  void Feed(std::uint8_t byte, MachineActions& out);
  // Start: the erase of a transfer that will send `image` (at most the 64 KiB
  // a block address reaches). EraseRefused instead when the device's last
  // report put it in a nonzero system mode; RestartedBeforeErase instead when
  // `announcement` is given and the device has announced itself again since
  // that announcement (ExecuteInformation::announcement).
  void RequestErase(ImageSnapshot image, std::optional<std::uint32_t> announcement,
                    MachineActions& out);
  // The block step, while BlockRequested(): sends the next block unless one
  // is outstanding or none is left. Returns whether it sent one.
  bool SendNextBlock(MachineActions& out);
  // The block outstanding has wholly left the host (written; on a local
  // port, drained), and `receivedBefore` bytes that had arrived by then are
  // yet to be fed: they cannot answer it. Until this is called for a block,
  // no acknowledgement counts for it.
  void BlockLeftHost(std::uint32_t receivedBefore);
  // The frame of the erase or of the block outstanding did not wholly go
  // out (the port's write said `status`): the transfer ends.
  void WriteFailed(platform::WriteStatus status, MachineActions& out);
  // A new port session: nothing is outstanding, and erase or block replies
  // before this session's erase are stale.
  void ForgetRequests();
  // The guard timer ran out: nothing outstanding is awaited any more.
  void Abandon(MachineActions& out);

  bool BlockRequested() const { return pendingRequest_ == CMD_UPDATE_APROM; }
  std::uint32_t PendingRequest() const { return pendingRequest_; }
  std::uint8_t SystemMode() const { return parser_.SystemMode(); }
  std::uint32_t NextOffset() const { return nextOffset_; }
  std::uint32_t Announcements() const { return announcements_; }
  // Whether the last byte fed ended a frame (whole or cut short), and that
  // frame as it came: for a trace of the line.
  bool FrameEnded() const { return frameEnded_; }
  std::vector<std::uint8_t> LastFrame() const { return parser_.LastFrame(); }

 private:
  void HandleReply(ReplyEvent reply, MachineActions& out);
  void OnExecuteInformation(MachineActions& out);
  void OnEraseAcknowledged(MachineActions& out);
  void OnBlockAcknowledged(MachineActions& out);
  // A reply of the erase or block kind that answers no outstanding request.
  void Unexpected(ReplyEvent reply, MachineActions& out);
  void StopTransfer();
  // A reply after the last block's acknowledgement, before DFU off's.
  void AfterLastBlock(ReplyEvent reply, MachineActions& out);
  void Stray(ReplyEvent reply, ev::StrayReply why, MachineActions& out);
  // Publishes the transfer's end with `cause`, unless it has ended already.
  void EndTransfer(ev::TransferCause cause, MachineActions& out);
  bool SetPendingRequest(std::uint32_t code);
  // Index of the last block sent since the erase (0 when none was).
  std::uint32_t LastBlockIndex() const;

  ReplyParser parser_;
  PortOpenFn portOpen_;
  GuardTimes guards_;
  ImageSnapshot image_;              // the transfer's, from its Start
  std::uint32_t announcements_ = 0;  // execute informations received
  bool frameEnded_ = false;

  std::uint32_t pendingRequest_ = 0;
  std::uint32_t nextOffset_ = 0;
  std::uint32_t imageSize_ = 0;  // bytes of the transfer under way
  std::array<std::uint8_t, BLOCK_SIZE> block_{};
  bool eraseSent_ = false;     // an erase went out in this port session
  bool eraseAwaited_ = false;  // the erase is out, its reply not yet taken
  bool blockAwaited_ = false;  // block blocksAcked_ is out, its reply not yet taken
  bool inTransfer_ = false;    // from the erase acknowledgement to the last block's
  bool blockLeft_ = false;     // the block awaited has wholly left the host
  // Bytes fed from now on that had arrived before the block awaited left.
  std::uint32_t earlyBytes_ = 0;
  // From the last block's acknowledgement to the DFU off reply.
  bool lastBlockAcked_ = false;
  std::uint32_t blocksAcked_ = 0;
  std::uint32_t blocksTotal_ = 0;
  std::uint32_t transfers_ = 0;  // Starts taken (RequestErase): the number of the latest transfer
  bool endPending_ = false;      // the latest transfer's end is not reported yet
};

}  // namespace brevant
