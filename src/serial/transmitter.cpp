#include "serial/transmitter.h"

#include <span>

#include "protocol/opcodes.h"

namespace brevant {

platform::WriteStatus Transmitter::SendEraseFrame() {
  std::lock_guard lock(mutex_);
  const auto n = ComposeEraseFrame(frame_);
  return write_(std::span<const std::uint8_t>(frame_.data(), n));
}

platform::WriteStatus Transmitter::SendDfuSwitchFrame(bool activate) {
  std::lock_guard lock(mutex_);
  const auto n = ComposeDfuSwitchFrame(frame_, activate);
  return write_(std::span<const std::uint8_t>(frame_.data(), n));
}

platform::WriteStatus Transmitter::SendBlockFrame(const std::uint8_t* data,
                                                  std::uint32_t addressHigh,
                                                  std::uint32_t addressLow, std::uint32_t length) {
  std::lock_guard lock(mutex_);
  const auto n = ComposeCommandFrame(
      frame_, OP_WRITE_BLOCK, 0x00, static_cast<std::uint8_t>(addressHigh),
      static_cast<std::uint8_t>(addressLow), std::span<const std::uint8_t>(data, length));
  if (n == 0) return platform::WriteStatus::kFailed;
  return write_(std::span<const std::uint8_t>(frame_.data(), n));
}

}  // namespace brevant
