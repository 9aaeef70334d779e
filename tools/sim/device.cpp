#include "device.h"

#include <algorithm>

#include "device_codes.h"

namespace brevant::sim {
namespace {

// Takes a once-only fault: true the first time `index` meets `at`.
bool Strikes(const std::optional<std::uint32_t>& at, std::uint32_t index, bool& done) {
  // `done` outlives an erase although the block index restarts at 0, so a fault at index 3 spares
  // block 3 of the next attempt.
  if (done || !at || *at != index) return false;
  done = true;
  return true;
}

}  // namespace

// The DFU flags are read from config_, since the parameter has already been moved from.
Device::Device(DeviceConfig config)
    : config_(std::move(config)),
      flash_(FLASH_SIZE, 0xFF),
      dfuMode_(config_.startInDfu),
      everInDfu_(config_.startInDfu) {}

DeviceResponse Device::OnCommand(const DecodedCommand& command) {
  DeviceResponse response;
  if (command.status != CommandStatus::kFrameOk) {
    ++counts_.bad;
    return response;
  }
  switch (command.op) {
    case OP_DFU_SWITCH:
      OnDfuSwitch(command, response);
      break;
    case OP_ERASE:
      if (command.param == ERASE_PARAM) {
        ++counts_.erase;
        OnErase(response);
      } else {
        ++counts_.other;
      }
      break;
    case OP_WRITE_BLOCK:
      ++counts_.write;
      OnWriteBlock(command, response);
      break;
    default:
      ++counts_.other;
      break;
  }
  return response;
}

// Gaps below the highest stored block show as 0xFF: a single block at 0x0200 gives 768 bytes, the
// first 512 of them erased.
std::span<const std::uint8_t> Device::WrittenSpan() const {
  return std::span<const std::uint8_t>(flash_).first(spanEnd_);
}

void Device::OnDfuSwitch(const DecodedCommand& command, DeviceResponse& response) {
  if (command.param == DFU_PARAM_ON) {
    ++counts_.dfuOn;
    const Bytes dfuOn = ComposeResultReply(OP_DFU_SWITCH, RESULT_OK);
    // A repeated DFU on gets only its acknowledgement and keeps the erase, so writing can go on.
    if (dfuMode_) {
      Send(response, config_.dfuOnMs, dfuOn);
      return;
    }
    dfuMode_ = true;
    everInDfu_ = true;
    erased_ = false;
    // With dfuOnMs 10 and execDelayMs 200, kDfuFirst replies at 10 and 210 ms, while kExecFirst
    // holds the acknowledgement back and sends both at 210 ms.
    const std::uint32_t execMs = config_.dfuOnMs + config_.execDelayMs;
    if (config_.order == ReplyOrder::kDfuFirst) Send(response, config_.dfuOnMs, dfuOn);
    Send(response, execMs, ComposeExecInfoReply(config_.execText));
    if (config_.sysMode)
      Send(response, execMs, ComposeResultReply(OP_SYSTEM_MODE, *config_.sysMode));
    if (config_.order == ReplyOrder::kExecFirst) Send(response, execMs, dfuOn);
    if (!firstDfuOnDone_) {
      firstDfuOnDone_ = true;
      if (config_.strayAck) {
        Send(response, execMs + 50, ComposeResultReply(OP_WRITE_BLOCK, RESULT_OK));
      }
      if (config_.lateEraseReplyMs) {
        Send(response, *config_.lateEraseReplyMs, ComposeResultReply(OP_ERASE, RESULT_OK));
      }
      if (config_.execRepeatMs) {
        Send(response, *config_.execRepeatMs,
             ComposeExecInfoReply(config_.execRepeatText.empty() ? config_.execText
                                                                 : config_.execRepeatText));
      }
    }
  } else if (command.param == DFU_PARAM_OFF) {
    ++counts_.dfuOff;
    dfuMode_ = false;
    erased_ = false;
    Send(response, 0, ComposeResultReply(OP_DFU_SWITCH, RESULT_FAIL));
    response.endSession = config_.once;
  } else {
    ++counts_.other;
  }
}

void Device::OnErase(DeviceResponse& response) {
  if (!dfuMode_ || config_.failErase) {
    // A failed erase leaves the flash and the written span as they were, but blocks are refused
    // until an erase succeeds.
    erased_ = false;
    Send(response, config_.eraseMs, ComposeResultReply(OP_ERASE, RESULT_FAIL));
    return;
  }
  std::fill(flash_.begin(), flash_.end(), std::uint8_t{0xFF});
  erased_ = true;
  blockIndex_ = 0;
  blocksWritten_ = 0;
  spanEnd_ = 0;
  Send(response, config_.eraseMs, ComposeResultReply(OP_ERASE, RESULT_OK));
}

void Device::OnWriteBlock(const DecodedCommand& command, DeviceResponse& response) {
  const Bytes failure = ComposeResultReply(OP_WRITE_BLOCK, RESULT_FAIL);
  if (!dfuMode_ || !erased_) {
    Send(response, config_.writeMs, failure);
    return;
  }
  const std::uint32_t index = blockIndex_++;
  const std::size_t address =
      (std::size_t{command.addressHigh} << 8) | std::size_t{command.addressLow};
  if (Strikes(config_.execAgainAt, index, execAgainDone_)) {
    // The loader restarts: this block is lost, so is the erase.
    erased_ = false;
    Send(response, config_.writeMs, ComposeExecInfoReply(config_.execText));
    return;
  }
  Bytes reply = failure;
  const bool injectedFailure = Strikes(config_.failWriteAt, index, failWriteDone_) ||
                               (config_.refuseAddr && *config_.refuseAddr == address);
  if (!injectedFailure && command.data.size() == FLASH_BLOCK_SIZE &&
      address + FLASH_BLOCK_SIZE <= FLASH_SIZE) {
    std::copy(command.data.begin(), command.data.end(), flash_.begin() + address);
    ++blocksWritten_;
    spanEnd_ = std::max(spanEnd_, address + FLASH_BLOCK_SIZE);
    reply = ComposeResultReply(OP_WRITE_BLOCK, RESULT_OK);
  }
  if (Strikes(config_.dropReplyAt, index, dropReplyDone_)) return;
  if (Strikes(config_.corruptReplyAt, index, corruptReplyDone_)) {
    reply.back() = static_cast<std::uint8_t>(reply.back() + 1);
  }
  const bool twice = Strikes(config_.dupAckAt, index, dupAckDone_);
  if (twice) Send(response, config_.writeMs, reply);
  Send(response, config_.writeMs, std::move(reply));
  if (Strikes(config_.execAfterAckAt, index, execAfterAckDone_)) {
    erased_ = false;
    Send(response, config_.writeMs, ComposeExecInfoReply(config_.execText));
  }
}

void Device::Send(DeviceResponse& response, std::uint32_t delayMs, Bytes frame) {
  if (config_.silent) return;
  Bytes bytes;
  if (config_.noise) {
    // Gives one to four bytes: a noise byte of 7 makes 1 + 3 = 4.
    const std::size_t count = 1 + NextNoiseByte() % 4;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(NextNoiseByte());
  }
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  response.replies.push_back(Reply{delayMs, std::move(bytes)});
}

// A fixed pseudo-random sequence (xorshift32) that never yields 0xAA, so
// noise can never be taken for the start of a frame.
std::uint8_t Device::NextNoiseByte() {
  // noiseState_ must start nonzero, because xorshift maps zero to itself and the noise would be
  // all zero bytes.
  for (;;) {
    noiseState_ ^= noiseState_ << 13;
    noiseState_ ^= noiseState_ >> 17;
    noiseState_ ^= noiseState_ << 5;
    const auto b = static_cast<std::uint8_t>(noiseState_ >> 24);
    if (b != START_1) return b;
  }
}

}  // namespace brevant::sim
