#pragma once
// The device's encoder of reply frames. Pure: no I/O.
//
// Frame: AA 55 | L | payload | sum, with L = payload length + 2 and
// sum = (L + the payload bytes) mod 256.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brevant::sim {

using Bytes = std::vector<std::uint8_t>;

// A reply frame around `payload` (at most REPLY_MAX_PAYLOAD bytes; longer
// payloads are cut to that length).
Bytes ComposeReplyFrame(std::span<const std::uint8_t> payload);

// The two-byte replies: op and result (or mode).
Bytes ComposeResultReply(std::uint8_t op, std::uint8_t result);

// The execute information: op 02, kind 8E and 16 text bytes; `text` is cut
// at 16 bytes and padded with zero bytes.
Bytes ComposeExecInfoReply(std::string_view text);

}  // namespace brevant::sim
