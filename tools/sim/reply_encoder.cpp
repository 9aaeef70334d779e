/*
 * Builds the device's replies: the two specific composers fill a payload array and pass it to
 * ComposeReplyFrame, which adds the start bytes, length and sum.
 */
#include "reply_encoder.h"

#include <algorithm>

#include "device_codes.h"

namespace brevant::sim {

Bytes ComposeReplyFrame(std::span<const std::uint8_t> payload) {
  const std::size_t n = std::min(payload.size(), REPLY_MAX_PAYLOAD);
  // The cut to 253 keeps n + 2 within 255, so the cast loses nothing.
  const auto length = static_cast<std::uint8_t>(n + 2);
  Bytes frame{START_1, START_2, length};
  std::uint8_t sum = length;
  for (std::size_t i = 0; i < n; ++i) {
    frame.push_back(payload[i]);
    sum = static_cast<std::uint8_t>(sum + payload[i]);
  }
  frame.push_back(sum);
  return frame;
}

Bytes ComposeResultReply(std::uint8_t op, std::uint8_t result) {
  // Op 0x07 with result 0x01 becomes AA 55 04 07 01 0C, since 4 + 7 + 1 = 12.
  const std::uint8_t payload[2] = {op, result};
  return ComposeReplyFrame(payload);
}

Bytes ComposeExecInfoReply(std::string_view text) {
  std::uint8_t payload[2 + EXEC_TEXT_SIZE] = {OP_DEVICE_INFO, INFO_EXECUTE};
  const std::size_t n = std::min(text.size(), EXEC_TEXT_SIZE);
  for (std::size_t i = 0; i < n; ++i) payload[2 + i] = static_cast<std::uint8_t>(text[i]);
  return ComposeReplyFrame(payload);
}

}  // namespace brevant::sim
