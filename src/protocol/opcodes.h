#pragma once
// Op codes shared by the host's command frames and the device's reply frames.

#include <cstdint>

namespace brevant {

inline constexpr std::uint8_t OP_DFU_SWITCH = 0x01;
inline constexpr std::uint8_t OP_DEVICE_INFO = 0x02;
inline constexpr std::uint8_t OP_ERASE = 0x07;
inline constexpr std::uint8_t OP_WRITE_BLOCK = 0x08;
inline constexpr std::uint8_t OP_SYSTEM_MODE = 0xF0;

// Kinds of OP_DEVICE_INFO replies.
inline constexpr std::uint8_t INFO_DEVICE_ID = 0x1D;
inline constexpr std::uint8_t INFO_EXECUTE = 0x8E;

// Start bytes of both frame kinds.
inline constexpr std::uint8_t FRAME_START_1 = 0xAA;
inline constexpr std::uint8_t FRAME_START_2 = 0x55;

}  // namespace brevant
