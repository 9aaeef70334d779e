#pragma once
// The one transmit path. Frames are composed in the single transmit buffer
// and written through the port's one write operation; a lock is held from
// composing a frame to the end of its write, so a frame of a command on the
// front end's thread and a block of the protocol thread never interleave: each
// goes out whole, before or after the other. No control-surface call is made
// under the lock. Each send says what the port's write said of its frame.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "platform/serial_device.h"
#include "protocol/command_frame.h"

namespace brevant {

class Transmitter {
 public:
  // The port's write of one whole frame (SerialLink::WriteComPort).
  using WriteFn = std::function<platform::WriteStatus(std::span<const std::uint8_t> frame)>;

  explicit Transmitter(WriteFn write) : write_(std::move(write)) {}

  platform::WriteStatus SendEraseFrame();
  platform::WriteStatus SendDfuSwitchFrame(bool activate);
  // addressHigh and addressLow are cut to their low 8 bits; length must not
  // exceed MAX_COMMAND_DATA (a longer block is not sent: kFailed).
  platform::WriteStatus SendBlockFrame(const std::uint8_t* data, std::uint32_t addressHigh,
                                       std::uint32_t addressLow, std::uint32_t length);

 private:
  WriteFn write_;     // the port's write
  std::mutex mutex_;  // held from composing a frame to its write's end
  std::array<std::uint8_t, TX_BUFFER_SIZE> frame_{};  // the single transmit buffer
};

}  // namespace brevant
