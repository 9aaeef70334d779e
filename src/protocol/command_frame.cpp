/*
 * Builds host-to-device frames in a buffer the caller owns; the fixed frames pass through the
 * general composer, so layout, size check and checksum have one source.
 */
#include "protocol/command_frame.h"

#include <algorithm>

#include "protocol/opcodes.h"

namespace brevant {
namespace {

void PutBigEndian32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::size_t ComposeCommandFrame(std::span<std::uint8_t> out, std::uint8_t op, std::uint8_t param,
                                std::uint8_t addressHigh, std::uint8_t addressLow,
                                std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  // Data above 2544 bytes is refused even if the buffer could hold it, and testing that first
  // keeps the addition from overflowing.
  if (n > MAX_COMMAND_DATA || out.size() < COMMAND_FRAME_OVERHEAD + n) return 0;
  std::uint8_t* f = out.data();
  f[0] = FRAME_START_1;
  f[1] = FRAME_START_2;
  PutBigEndian32(f + 2, static_cast<std::uint32_t>(14 + n));
  f[6] = op;
  f[7] = param;
  f[8] = addressHigh;
  f[9] = addressLow;
  PutBigEndian32(f + 10, static_cast<std::uint32_t>(n));
  std::copy(data.begin(), data.end(), f + 14);
  f[14 + n] = 0x00;
  std::uint8_t sum = 0;
  // The erase frame (n = 0) sums 0E + 07 + 01 over offsets 2 to 14 and so ends in 16 hex; the
  // start bytes stay out.
  for (std::size_t i = 2; i <= 14 + n; ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
  f[15 + n] = sum;
  return COMMAND_FRAME_OVERHEAD + n;
}

std::size_t ComposeEraseFrame(std::span<std::uint8_t> out) {
  return ComposeCommandFrame(out, OP_ERASE, 0x01, 0, 0, {});
}

std::size_t ComposeDfuSwitchFrame(std::span<std::uint8_t> out, bool activate) {
  return ComposeCommandFrame(out, OP_DFU_SWITCH, activate ? 0x01 : 0x00, 0, 0, {});
}

}  // namespace brevant
