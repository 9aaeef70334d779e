#pragma once
// Device-to-host reply frames: a byte-fed parser and the decoder of a
// completed frame. It owns no I/O: the update machine feeds it one byte at a
// time, on the protocol thread.
// One instance per device link.
//
// Frame: AA 55 | L | payload[L-2] | sum, with sum = (L + payload) mod 256.
// L of 0, 1 or 2 is a frame without payload whose single checksum byte is L.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brevant {

inline constexpr std::uint8_t PARSE_WAIT_AA = 1;
inline constexpr std::uint8_t PARSE_WAIT_55 = 2;
inline constexpr std::uint8_t PARSE_LENGTH = 3;
inline constexpr std::uint8_t PARSE_BODY = 4;
inline constexpr std::uint8_t PARSE_COMPLETE = 0x43;  // 'C'
// A frame whose checksum matched but whose payload is shorter than its kind
// needs (AA 55 03 07 0A: an erase reply without its result byte). It
// answers nothing: its fields would be read from its own checksum byte.
inline constexpr std::uint8_t PARSE_SHORT = 0x53;  // 'S'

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
  void ResetParser() { state_ = PARSE_WAIT_AA; }

  // Takes the next received byte. Returns PARSE_COMPLETE when it completed a
  // whole frame whose checksum matched, PARSE_SHORT when it completed one
  // too short for its kind, else 0.
  std::uint8_t Feed(std::uint8_t b);

  // The payload bytes a reply of this op code (and kind, for device
  // information) needs: op and result, plus the data its kind carries.
  static std::uint32_t PayloadNeeded(std::uint8_t op, std::uint8_t kind);

  // Interprets the frame in the body; call only right after Feed returned
  // PARSE_COMPLETE. Records the execute text and the system mode.
  ReplyEvent DecodeReply();

  // The execute text as a string (up to the first zero byte, at most 16).
  std::string ExecText() const;

  // The system mode the device last reported; 2 until it reports one.
  std::uint8_t SystemMode() const { return sysMode_; }
  // The execute information puts the device in system mode 0.
  void ClearSystemMode() { sysMode_ = 0; }

  // Where a frame's reading stands (PARSE_WAIT_AA...), and the payload of
  // the frame read last.
  std::uint8_t State() const { return state_; }
  // The frame read last as it came on the line (start bytes, length, payload
  // and checksum); valid right after Feed returned PARSE_COMPLETE or
  // PARSE_SHORT.
  std::vector<std::uint8_t> LastFrame() const;
  // The fewest bytes still to be fed before a frame can end (complete, or
  // fail its checksum): fewer can change nothing. A wrong start byte makes
  // the real number larger. Before ResetParser, 1.
  std::uint32_t BytesToFrameEnd() const;
  // The fewest bytes still to come before a reply of a kind this program
  // knows can end: such a reply has at least two payload bytes (L of 4 or
  // more: kShortestReply bytes on the line), so a frame whose length is not
  // yet read has that much to come. Never less than BytesToFrameEnd; what
  // the line is given to fill before it is read again.
  std::uint32_t BytesToReplyEnd() const;
  static constexpr std::uint32_t kShortestReply = 6;  // AA 55 04 op x checksum
  // Whether a frame has begun (its first byte was fed) and not yet ended.
  bool InFrame() const {
    return state_ == PARSE_WAIT_55 || state_ == PARSE_LENGTH || state_ == PARSE_BODY;
  }
  std::span<const std::uint8_t> Body() const { return body_; }

 private:
  std::uint8_t state_ = 0;
  std::uint8_t lengthByte_ = 0;
  std::uint8_t stored_ = 0;
  std::uint8_t sum_ = 0;
  std::array<std::uint8_t, 256> body_{};
  std::array<std::uint8_t, 32> execText_{};
  std::uint8_t sysMode_ = 2;
};

}  // namespace brevant
