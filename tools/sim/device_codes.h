#pragma once
// The device's own view of the serial protocol: op codes, result bytes and
// sizes, kept apart from the host's definitions so that the simulated device
// checks the host rather than repeating its assumptions.

#include <cstddef>
#include <cstdint>

namespace brevant::sim {

inline constexpr std::uint8_t START_1 = 0xAA;
inline constexpr std::uint8_t START_2 = 0x55;

inline constexpr std::uint8_t OP_DFU_SWITCH = 0x01;
inline constexpr std::uint8_t OP_DEVICE_INFO = 0x02;
inline constexpr std::uint8_t OP_ERASE = 0x07;
inline constexpr std::uint8_t OP_WRITE_BLOCK = 0x08;
inline constexpr std::uint8_t OP_SYSTEM_MODE = 0xF0;

inline constexpr std::uint8_t INFO_EXECUTE = 0x8E;

inline constexpr std::uint8_t DFU_PARAM_OFF = 0x00;
inline constexpr std::uint8_t DFU_PARAM_ON = 0x01;
inline constexpr std::uint8_t ERASE_PARAM = 0x01;

inline constexpr std::uint8_t RESULT_FAIL = 0x00;
inline constexpr std::uint8_t RESULT_OK = 0x01;

// Command frame: AA 55 | len32 | op | param | addrHi | addrLo | n32 | data[n] | 00 | sum.
// len32 = 14 + n counts everything after the start bytes; the sum covers
// offsets 2 to 14 + n. Both 32-bit fields are big-endian.
inline constexpr std::size_t CMD_HEADER_SIZE = 14;  // start bytes to the end of n32
inline constexpr std::size_t CMD_LENGTH_BASE = 14;  // len32 - n
inline constexpr std::size_t CMD_MAX_DATA = 2544;   // the largest frame a host can send

// Reply frame: AA 55 | L | payload[L - 2] | sum, sum = (L + payload) mod 256.
inline constexpr std::size_t REPLY_MAX_PAYLOAD = 253;
inline constexpr std::size_t EXEC_TEXT_SIZE = 16;

inline constexpr std::size_t FLASH_SIZE = 0x10000;
inline constexpr std::size_t FLASH_BLOCK_SIZE = 256;

}  // namespace brevant::sim
