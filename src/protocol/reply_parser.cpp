#include "protocol/reply_parser.h"

#include <algorithm>

#include "protocol/opcodes.h"

namespace brevant {

std::uint8_t ReplyParser::Feed(std::uint8_t b) {
  switch (state) {
    case PARSE_WAIT_AA:
      if (b == FRAME_START_1) state = PARSE_WAIT_55;
      return 0;
    case PARSE_WAIT_55:
      // A wrong second start byte is not looked at again as a first one.
      state = (b == FRAME_START_2) ? PARSE_LENGTH : PARSE_WAIT_AA;
      return 0;
    case PARSE_LENGTH:
      lengthByte = b;
      sum = b;
      stored = 0;
      state = PARSE_BODY;
      return 0;
    case PARSE_BODY: {
      body[stored] = b;
      stored = static_cast<std::uint8_t>(stored + 1);
      if (static_cast<unsigned>(stored) + 1 < static_cast<unsigned>(lengthByte)) {
        sum = static_cast<std::uint8_t>(sum + b);
        return 0;
      }
      state = PARSE_WAIT_AA;
      return sum == b ? PARSE_COMPLETE : 0;
    }
    default:
      return 0;
  }
}

ReplyEvent ReplyParser::DecodeReply() {
  const std::uint8_t op = body[0];
  const std::uint8_t x = body[1];
  switch (op) {
    case OP_DFU_SWITCH:
      return x == 1 ? REPLY_DFU_ON : REPLY_DFU_OFF;
    case OP_DEVICE_INFO:
      if (x == INFO_DEVICE_ID) return REPLY_DEVICE_ID;
      if (x == INFO_EXECUTE) {
        g_execText.fill(0);
        std::copy_n(body.begin() + 2, 16, g_execText.begin());
        return REPLY_EXEC_INFO;
      }
      return REPLY_NONE;
    case OP_ERASE:
      return x != 0 ? REPLY_ERASE_OK : REPLY_ERASE_FAIL;
    case OP_WRITE_BLOCK:
      return x == 1 ? REPLY_WRITE_OK : REPLY_WRITE_FAIL;
    case OP_SYSTEM_MODE:
      g_sysMode = x;
      return REPLY_SYS_MODE;
    default:
      return REPLY_NONE;
  }
}

std::string ReplyParser::ExecText() const {
  auto end = std::find(g_execText.begin(), g_execText.end(), 0);
  return std::string(g_execText.begin(), end);
}

}  // namespace brevant
