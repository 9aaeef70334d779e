#pragma once
// The one transmit path. Frames are composed in the single transmit buffer
// and written through the port's one write operation; a lock is held from
// composing a frame to the end of its write, so a frame of a command on the
// front end's thread and a block of the protocol thread never interleave: each
// goes out whole, before or after the other. No control-surface call is made
// under the lock.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "protocol/command_frame.h"

namespace brevant {

class Transmitter {
 public:
  // The port's write: returns 0 when it timed out, else 1.
  using WriteFn = std::function<int(std::uint32_t length, const std::uint8_t* data)>;

  explicit Transmitter(WriteFn write) : write_(std::move(write)) {}

  void SendEraseFrame();
  void SendDfuSwitchFrame(bool activate);
  // addressHigh and addressLow are cut to their low 8 bits; length must not
  // exceed MAX_COMMAND_DATA (a longer block is not sent).
  void SendBlockFrame(const std::uint8_t* data, std::uint32_t addressHigh, std::uint32_t addressLow,
                      std::uint32_t length);

 private:
  WriteFn write_;
  std::mutex mutex_;
  std::array<std::uint8_t, TX_BUFFER_SIZE> frame_{};  // the single transmit buffer
};

}  // namespace brevant
