#pragma once
// Device-to-host reply frames: a byte-fed parser and the decoder of a
// completed frame. It owns no I/O: the update engine feeds it one byte at a
// time on its own thread, and only that thread calls Feed and DecodeReply.
// One instance per device link.
//
// Frame: AA 55 | L | payload[L-2] | sum, with sum = (L + payload) mod 256.
// L of 0, 1 or 2 is a frame without payload whose single checksum byte is L.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace brevant {

inline constexpr std::uint8_t PARSE_WAIT_AA = 1;
inline constexpr std::uint8_t PARSE_WAIT_55 = 2;
inline constexpr std::uint8_t PARSE_LENGTH = 3;
inline constexpr std::uint8_t PARSE_BODY = 4;
inline constexpr std::uint8_t PARSE_COMPLETE = 0x43;  // 'C'

enum ReplyEvent : std::uint32_t {
  REPLY_NONE = 0,
  REPLY_DFU_OFF = 0x100,
  REPLY_DFU_ON = 0x101,
  REPLY_DEVICE_ID = 0x21D,
  REPLY_EXEC_INFO = 0x28E,
  REPLY_SYS_MODE = 0xF000,
  REPLY_ERASE_FAIL = 0x7000000,
  REPLY_ERASE_OK = 0x7010000,
  REPLY_WRITE_FAIL = 0x8000000,
  REPLY_WRITE_OK = 0x8010000,
};

class ReplyParser {
 public:
  // Starts waiting for the first start byte 0xAA. Until this runs once,
  // every byte is ignored.
  void ResetParser() { state = PARSE_WAIT_AA; }

  // Takes the next received byte. Returns PARSE_COMPLETE when it completed a
  // frame whose checksum matched, else 0.
  std::uint8_t Feed(std::uint8_t b);

  // Interprets the frame in `body`; call only right after Feed returned
  // PARSE_COMPLETE. Records the execute text and the system mode.
  ReplyEvent DecodeReply();

  // The execute text as a string (up to the first zero byte, at most 16).
  std::string ExecText() const;

  std::uint8_t state = 0;
  std::uint8_t lengthByte = 0;
  std::uint8_t stored = 0;
  std::uint8_t sum = 0;
  std::array<std::uint8_t, 256> body{};

  // Outputs of DecodeReply.
  std::array<std::uint8_t, 32> g_execText{};
  // Written on the engine's thread; the Start command reads it on the
  // window's thread.
  std::atomic<std::uint8_t> g_sysMode{2};
};

}  // namespace brevant
