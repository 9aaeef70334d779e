#include "protocol/update_machine.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "protocol/ansi_text.h"
#include "protocol/soft_timers.h"
#include "protocol/update_timeouts.h"
#include "trace/trace.h"

namespace brevant {

UpdateMachine::UpdateMachine(PortOpenFn portOpen, GuardTimes guards)
    : portOpen_(std::move(portOpen)), guards_(guards) {}

bool UpdateMachine::SetPendingRequest(std::uint32_t code) {
  if (!portOpen_()) {
    TraceLine("Invalid device!");
    return false;
  }
  pendingRequest_ = code;
  return true;
}

void UpdateMachine::Feed(std::uint8_t byte, MachineActions& out) {
  const std::uint8_t parsed = parser_.Feed(byte);
  // A reply whose last byte came before the block awaited left the host
  // cannot answer that block.
  const bool early = earlyBytes_ > 0;
  if (early) --earlyBytes_;
  frameEnded_ = parsed == PARSE_COMPLETE || parsed == PARSE_SHORT;
  if (parsed == PARSE_SHORT) {
    TraceLine("Dropped a reply shorter than its kind needs");
    return;
  }
  if (parsed != PARSE_COMPLETE) return;
  out.emplace_back(act::StopTimer{TMR_ProtocolCommunication});
  const ReplyEvent reply = parser_.DecodeReply();
  if (lastBlockAcked_ && reply != REPLY_DFU_OFF) {
    AfterLastBlock(reply, out);
    return;
  }
  if (reply == REPLY_WRITE_OK && blockAwaited_ && parser_.SystemMode() == 0 &&
      (early || !blockLeft_)) {
    TraceLine("Protocol error: a block acknowledgement came before block " +
              std::to_string(blocksAcked_) + " had left the host");
    Stray(reply, ev::StrayReply::kBeforeBlockLeft, out);
    return;
  }
  HandleReply(reply, out);
}

void UpdateMachine::BlockLeftHost(std::uint32_t receivedBefore) {
  if (!blockAwaited_ || blockLeft_) return;
  blockLeft_ = true;
  earlyBytes_ = receivedBefore;
}

void UpdateMachine::AfterLastBlock(ReplyEvent reply, MachineActions& out) {
  lastBlockAcked_ = false;
  if (reply == REPLY_EXEC_INFO) {
    ++announcements_;
    parser_.ClearSystemMode();
    TraceLine("The device restarted after the last block's acknowledgement");
    out.emplace_back(act::Publish{ev::DeviceRestarted{AnsiToUtf8(parser_.ExecText())}});
    return;
  }
  TraceLine("Protocol error: the device answered after the last block's acknowledgement (" +
            std::to_string(blocksAcked_) + " blocks acknowledged)");
  Stray(reply, ev::StrayReply::kAfterLastBlock, out);
}

void UpdateMachine::Stray(ReplyEvent reply, ev::StrayReply why, MachineActions& out) {
  const std::uint32_t acked = blocksAcked_;
  out.emplace_back(act::StopTimer{TMR_FW_BURN});
  StopTransfer();
  const ev::ProtocolError error{reply, acked, why};
  out.emplace_back(act::Publish{error});
  EndTransfer(error, out);
}

void UpdateMachine::EndTransfer(ev::TransferCause cause, MachineActions& out) {
  if (!std::exchange(endPending_, false)) return;
  out.emplace_back(act::Publish{ev::TransferEnded{transfers_, std::move(cause)}});
}

void UpdateMachine::WriteFailed(platform::WriteStatus status, MachineActions& out) {
  if (!eraseAwaited_ && !blockAwaited_) return;
  ev::WriteFailed failed;
  failed.status = status;
  failed.erase = eraseAwaited_;
  failed.block = failed.erase ? 0 : blocksAcked_;
  failed.blocksAcknowledged = blocksAcked_;
  TraceLine(std::string("The ") + (failed.erase ? "erase" : "block") +
            " did not go out: the transfer ends");
  SetPendingRequest(0);
  StopTransfer();
  out.emplace_back(act::Publish{failed});
  EndTransfer(failed, out);
}

void UpdateMachine::RequestErase(ImageSnapshot image, std::optional<std::uint32_t> announcement,
                                 MachineActions& out) {
  ++transfers_;
  endPending_ = true;
  if (announcement && *announcement != announcements_) {
    TraceLine("The device announced itself again before the erase: no erase sent");
    const ev::RestartedBeforeErase restarted{announcements_};
    out.emplace_back(act::Publish{restarted});
    EndTransfer(restarted, out);
    return;
  }
  if (const std::uint8_t mode = parser_.SystemMode(); mode != 0) {
    out.emplace_back(act::Publish{ev::EraseRefused{mode}});
    EndTransfer(ev::EraseRefused{mode}, out);
    return;
  }
  out.emplace_back(act::Publish{ev::StartAccepted{}});
  // A Start during a transfer ends it: no block goes out between an erase
  // and its acknowledgement.
  StopTransfer();
  image_ = std::move(image);
  eraseSent_ = true;
  eraseAwaited_ = true;
  out.emplace_back(act::SendErase{});
  out.emplace_back(act::Publish{ev::EraseStarted{}});
  out.emplace_back(act::ArmGuard{guards_.eraseMs});
}

void UpdateMachine::ForgetRequests() {
  eraseSent_ = false;
  StopTransfer();
  endPending_ = false;  // a transfer of the last session ends unreported
}

void UpdateMachine::Abandon(MachineActions& out) {
  StopTransfer();
  EndTransfer(ev::TimedOut{TMR_FW_BURN}, out);
}

void UpdateMachine::StopTransfer() {
  eraseAwaited_ = false;
  blockAwaited_ = false;
  blockLeft_ = false;
  earlyBytes_ = 0;
  inTransfer_ = false;
  lastBlockAcked_ = false;
  pendingRequest_ = 0;
}

void UpdateMachine::Unexpected(ReplyEvent reply, MachineActions& out) {
  const bool write = reply == REPLY_WRITE_OK || reply == REPLY_WRITE_FAIL;
  const char* what = write ? (reply == REPLY_WRITE_OK ? "block acknowledgement" : "block refusal")
                           : (reply == REPLY_ERASE_OK ? "erase acknowledgement" : "erase refusal");
  if (!eraseSent_) {
    // Nothing of this run can be answered yet: a late reply of an earlier one.
    TraceLine(std::string("Dropped a stale ") + what + " received before this run's erase");
    return;
  }
  TraceLine(std::string("Protocol error: a ") + what + " answers no outstanding request (" +
            std::to_string(blocksAcked_) + " blocks acknowledged)");
  Stray(reply, ev::StrayReply::kNothingOutstanding, out);
}

void UpdateMachine::HandleReply(ReplyEvent reply, MachineActions& out) {
  switch (reply) {
    case REPLY_DFU_ON:
      out.emplace_back(act::Publish{ev::DfuOn{}});
      break;
    case REPLY_DFU_OFF:
      lastBlockAcked_ = false;
      out.emplace_back(act::Publish{ev::DfuOff{}});
      // Out of DFU mode with the erase or a block outstanding: the device
      // takes no block now.
      if (eraseAwaited_ || inTransfer_ || blockAwaited_) EndTransfer(ev::DfuOff{}, out);
      break;
    case REPLY_EXEC_INFO:
      OnExecuteInformation(out);
      break;
    case REPLY_ERASE_FAIL:
      if (!std::exchange(eraseAwaited_, false)) {
        Unexpected(reply, out);
        break;
      }
      StopTransfer();
      out.emplace_back(act::Publish{ev::EraseFailed{parser_.SystemMode()}});
      EndTransfer(ev::EraseFailed{parser_.SystemMode()}, out);
      break;
    case REPLY_ERASE_OK:
      if (!std::exchange(eraseAwaited_, false) || blockAwaited_) {
        Unexpected(reply, out);
        break;
      }
      OnEraseAcknowledged(out);
      break;
    case REPLY_WRITE_FAIL:
      if (!blockAwaited_) {
        Unexpected(reply, out);
        break;
      }
      SetPendingRequest(0);
      StopTransfer();
      out.emplace_back(act::Publish{ev::BlockRefused{LastBlockIndex()}});
      EndTransfer(ev::BlockRefused{LastBlockIndex()}, out);
      break;
    case REPLY_WRITE_OK:
      if (parser_.SystemMode() != 0) break;
      if (!blockAwaited_) {
        Unexpected(reply, out);
        break;
      }
      OnBlockAcknowledged(out);
      break;
    case REPLY_SYS_MODE:
      out.emplace_back(act::Publish{ev::ReplyRejected{reply, parser_.SystemMode()}});
      // The device holds the remaining blocks back: say so, rather than
      // leave it to the guard time-out.
      if (parser_.SystemMode() != 0 && (inTransfer_ || blockAwaited_)) {
        const ev::SystemModeInTransfer held{parser_.SystemMode(), blocksAcked_};
        out.emplace_back(act::Publish{held});
        EndTransfer(held, out);
      }
      break;
    default:
      out.emplace_back(act::Publish{ev::ReplyRejected{reply, parser_.SystemMode()}});
      break;
  }
}

void UpdateMachine::OnExecuteInformation(MachineActions& out) {
  const std::string text = AnsiToUtf8(parser_.ExecText());
  ++announcements_;
  if (inTransfer_ || eraseAwaited_) {
    // The device announced itself again while a request was outstanding:
    // it restarted. The image being sent is not reloaded.
    TraceLine("The device restarted during the update");
    out.emplace_back(act::StopTimer{TMR_FW_BURN});
    StopTransfer();
    parser_.ClearSystemMode();
    out.emplace_back(act::Publish{ev::DeviceRestarted{text}});
    EndTransfer(ev::DeviceRestarted{text}, out);
    return;
  }
  out.emplace_back(act::Publish{ev::ExecuteInformation{text, announcements_}});
  parser_.ClearSystemMode();
  out.emplace_back(act::ReloadImage{});
}

void UpdateMachine::OnEraseAcknowledged(MachineActions& out) {
  const std::uint8_t mode = parser_.SystemMode();
  // Block addresses carry 16 bits: a transfer past 64 KiB would wrap and
  // overwrite the start of the device's flash. Never past the buffer either
  // (a failed load can leave a size beyond it).
  const std::uint32_t size = std::min(image_.Size(), kAddressableBytes);
  const ev::Erased erased{mode, mode == 0 ? size : 0};
  out.emplace_back(act::Publish{erased});
  blocksAcked_ = 0;
  blockAwaited_ = false;
  inTransfer_ = false;
  if (mode == 0) {
    imageSize_ = size;
    blocksTotal_ = (size + BLOCK_SIZE - 1) / BLOCK_SIZE;
    inTransfer_ = blocksTotal_ > 0;
    SetPendingRequest(CMD_UPDATE_APROM);
  }
  nextOffset_ = 0;
  out.emplace_back(act::ArmGuard{guards_.blockMs});
  // Acknowledged in a nonzero system mode: no block follows.
  if (mode != 0) EndTransfer(erased, out);
}

void UpdateMachine::OnBlockAcknowledged(MachineActions& out) {
  // The reply answers the one block out: block blocksAcked_.
  blockAwaited_ = false;
  blockLeft_ = false;
  earlyBytes_ = 0;
  ++blocksAcked_;
  const std::uint32_t acked = blocksAcked_ * BLOCK_SIZE;
  const bool more = blocksAcked_ < blocksTotal_;
  ev::BlockAcknowledged ack;
  ack.block = blocksAcked_ - 1;
  ack.bytes = std::min(acked, imageSize_);
  ack.sent = nextOffset_;
  ack.total = imageSize_;
  ack.more = more;
  out.emplace_back(act::Publish{ack});
  if (more) {
    SetPendingRequest(CMD_UPDATE_APROM);
    return;
  }
  out.emplace_back(act::StopTimer{TMR_FW_BURN});
  SetPendingRequest(0);
  inTransfer_ = false;
  lastBlockAcked_ = true;
  const ev::Finished finished{ack.bytes, blocksAcked_};
  out.emplace_back(act::Publish{finished});
  EndTransfer(finished, out);
}

std::uint32_t UpdateMachine::LastBlockIndex() const {
  return nextOffset_ == 0 ? 0 : static_cast<std::uint32_t>((nextOffset_ - 1) / BLOCK_SIZE);
}

bool UpdateMachine::SendNextBlock(MachineActions& out) {
  SetPendingRequest(0);
  TraceLine("To do CMD_UPDATE_APROM");
  // One request outstanding at a time: the next block only after the reply
  // to the last one.
  if (!inTransfer_ || blockAwaited_) return false;
  if (nextOffset_ >= imageSize_) return false;
  // imageSize_ never exceeds the snapshot; the last block's tail past the
  // image's end goes out as zeros.
  const std::span<const std::uint8_t> bytes = image_.Bytes();
  const std::size_t inImage = std::min<std::size_t>(BLOCK_SIZE, bytes.size() - nextOffset_);
  block_.fill(0);
  std::memcpy(block_.data(), bytes.data() + nextOffset_, inImage);
  const std::uint32_t offset = nextOffset_;
  nextOffset_ = offset + BLOCK_SIZE;
  blockAwaited_ = true;
  blockLeft_ = false;
  earlyBytes_ = 0;
  out.emplace_back(act::SendBlock{offset, block_});
  out.emplace_back(act::ArmGuard{guards_.blockMs});
  return true;
}

}  // namespace brevant
