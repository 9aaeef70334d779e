#pragma once
// Host-to-device command frames. Pure composition: no I/O.
//
// Layout (N data bytes, numbers big-endian):
//   AA 55 | len32 = 14+N | op | param | addrHi | addrLo | n32 = N | data[N] | 00 | sum
// The sum is the 8-bit sum of every byte from offset 2 to 14+N.

#include <cstddef>
#include <cstdint>
#include <span>

namespace brevant {

inline constexpr std::size_t TX_BUFFER_SIZE = 2560;
inline constexpr std::size_t COMMAND_FRAME_OVERHEAD = 16;
inline constexpr std::size_t MAX_COMMAND_DATA = TX_BUFFER_SIZE - COMMAND_FRAME_OVERHEAD;
inline constexpr std::size_t BLOCK_SIZE = 256;

// Composes one CommandFrame into `out` from its first byte and returns its
// length (16 + data.size()). Returns 0, writing nothing, when `out` is too small.
std::size_t ComposeCommandFrame(std::span<std::uint8_t> out, std::uint8_t op, std::uint8_t param,
                                std::uint8_t addressHigh, std::uint8_t addressLow,
                                std::span<const std::uint8_t> data);

// The three fixed frames (N = 0).
std::size_t ComposeEraseFrame(std::span<std::uint8_t> out);
std::size_t ComposeDfuSwitchFrame(std::span<std::uint8_t> out, bool activate);

}  // namespace brevant
