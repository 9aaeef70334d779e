#include "protocol/reply_parser.h"

#include <algorithm>

#include "protocol/opcodes.h"

namespace brevant {

std::uint8_t ReplyParser::Feed(std::uint8_t b) {
  switch (state_) {
    case PARSE_WAIT_AA:
      if (b == FRAME_START_1) state_ = PARSE_WAIT_55;
      return 0;
    case PARSE_WAIT_55:
      // A wrong second start byte is not looked at again as a first one.
      state_ = (b == FRAME_START_2) ? PARSE_LENGTH : PARSE_WAIT_AA;
      return 0;
    case PARSE_LENGTH:
      lengthByte_ = b;
      // The length byte counts in the checksum, so the running sum starts from it, not from zero.
      sum_ = b;
      stored_ = 0;
      state_ = PARSE_BODY;
      return 0;
    case PARSE_BODY: {
      body_[stored_] = b;
      stored_ = static_cast<std::uint8_t>(stored_ + 1);
      // For L = 3 the first body byte gives 2 < 3 and is summed; the second gives 3 < 3, false,
      // and is the checksum. The longest frame, L = 255, stores 254 bytes, so neither stored_ nor
      // body_ overflows.
      if (static_cast<unsigned>(stored_) + 1 < static_cast<unsigned>(lengthByte_)) {
        sum_ = static_cast<std::uint8_t>(sum_ + b);
        return 0;
      }
      state_ = PARSE_WAIT_AA;
      if (sum_ != b) return 0;
      // Frames of L 0 to 2 carry no payload: their one byte is the checksum.
      const std::uint32_t payload = lengthByte_ > 2 ? lengthByte_ - 2u : 0u;
      const std::uint8_t op = payload > 0 ? body_[0] : 0;
      // With a one-byte payload body_[1] holds the checksum, so the kind falls back to 0.
      const std::uint8_t kind = payload > 1 ? body_[1] : 0;
      return payload >= PayloadNeeded(op, kind) && payload > 0 ? PARSE_COMPLETE : PARSE_SHORT;
    }
    default:
      return 0;
  }
}

std::uint32_t ReplyParser::BytesToFrameEnd() const {
  switch (state_) {
    case PARSE_WAIT_AA:
      return 4;  // AA 55 L, then at least one byte
    case PARSE_WAIT_55:
      return 3;
    case PARSE_LENGTH:
      return 2;
    case PARSE_BODY: {
      // The frame ends with its body byte max(L - 1, 1) (see Feed).
      const int last = std::max(static_cast<int>(lengthByte_) - 1, 1);
      // With L = 10 and 3 bytes stored, 6 remain.
      return static_cast<std::uint32_t>(last - stored_);
    }
    default:
      return 1;
  }
}

std::uint32_t ReplyParser::BytesToReplyEnd() const {
  switch (state_) {
    case PARSE_WAIT_AA:
      return kShortestReply;
    case PARSE_WAIT_55:
      return kShortestReply - 1;
    case PARSE_LENGTH:
      return kShortestReply - 2;
    default:
      return BytesToFrameEnd();
  }
}

std::uint32_t ReplyParser::PayloadNeeded(std::uint8_t op, std::uint8_t kind) {
  switch (op) {
    case OP_DFU_SWITCH:
    case OP_ERASE:
    case OP_WRITE_BLOCK:
    case OP_SYSTEM_MODE:
      return 2;
    case OP_DEVICE_INFO:
      if (kind == INFO_DEVICE_ID) return 2 + 4;
      if (kind == INFO_EXECUTE) return 2 + 16;
      return 2;
    default:
      return 1;
  }
}

ReplyEvent ReplyParser::DecodeReply() {
  const std::uint8_t op = body_[0];
  const std::uint8_t x = body_[1];
  switch (op) {
    case OP_DFU_SWITCH:
      return x == 1 ? REPLY_DFU_ON : REPLY_DFU_OFF;
    case OP_DEVICE_INFO:
      if (x == INFO_DEVICE_ID) return REPLY_DEVICE_ID;
      if (x == INFO_EXECUTE) {
        execText_.fill(0);
        // PayloadNeeded demanded 18 bytes, so all 16 copied here are payload.
        std::copy_n(body_.begin() + 2, 16, execText_.begin());
        return REPLY_EXEC_INFO;
      }
      return REPLY_NONE;
    case OP_ERASE:
      return x != 0 ? REPLY_ERASE_OK : REPLY_ERASE_FAIL;
    case OP_WRITE_BLOCK:
      return x == 1 ? REPLY_WRITE_OK : REPLY_WRITE_FAIL;
    case OP_SYSTEM_MODE:
      sysMode_ = x;
      return REPLY_SYS_MODE;
    default:
      return REPLY_NONE;
  }
}

std::vector<std::uint8_t> ReplyParser::LastFrame() const {
  std::vector<std::uint8_t> frame(3u + stored_);
  frame[0] = FRAME_START_1;
  frame[1] = FRAME_START_2;
  frame[2] = lengthByte_;
  std::copy_n(body_.begin(), stored_, frame.begin() + 3);
  return frame;
}

std::string ReplyParser::ExecText() const {
  // Only the first 16 of the 32 bytes are filled, so even a full-length text is followed by a
  // zero.
  auto end = std::find(execText_.begin(), execText_.end(), 0);
  return std::string(execText_.begin(), end);
}

}  // namespace brevant
