#pragma once
// The device's decoder of host command frames. Pure: bytes in, decoded
// frames and framing errors out; no I/O. Bytes may arrive split at any
// boundary; the decoder keeps its state between calls.
//
// Framing rules checked here:
//   - the 32-bit length must lie in 14 .. 14 + CMD_MAX_DATA;
//   - the 32-bit data length must equal the length less 14;
//   - the 8-bit sum of offsets 2 .. 14 + n must equal the last byte;
//   - the reserved byte before the sum must be 0x00.
// After a bad length field the decoder looks for a new start right after the
// failed start bytes, so a good frame hidden in the rejected header is still
// found. After a bad checksum or reserved byte the whole frame, whose extent
// its length fields fixed, is dropped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device_codes.h"

namespace brevant::sim {

enum class CommandStatus : std::uint8_t {
  kFrameOk,      // a whole frame with consistent lengths and a matching sum
  kBadLength,    // length field out of range, or data length not length - 14
  kBadChecksum,  // the last byte is not the sum of offsets 2 .. 14 + n
  kBadReserved,  // the sum matched but the reserved byte is not 0x00
};

struct DecodedCommand {
  CommandStatus status = CommandStatus::kFrameOk;
  // The fields below are meaningful for kFrameOk (and, as received, for
  // kBadChecksum and kBadReserved); empty for kBadLength.
  std::uint8_t op = 0;
  std::uint8_t param = 0;
  std::uint8_t addressHigh = 0;
  std::uint8_t addressLow = 0;
  std::vector<std::uint8_t> data;
};

class CommandDecoder {
 public:
  // Takes the next received bytes and returns, in order, every frame and
  // framing error that they completed.
  std::vector<DecodedCommand> Feed(std::span<const std::uint8_t> bytes);

  // Bytes that belonged to no frame: noise before a start byte, a lone 0xAA.
  std::uint64_t StrayBytes() const { return stray_; }

  // True while a frame has been started but not completed.
  bool InFrame() const { return state_ != State::kWaitStart1; }

 private:
  enum class State : std::uint8_t { kWaitStart1, kWaitStart2, kHeader, kBody };

  void FeedByte(std::uint8_t b, std::vector<DecodedCommand>& out);
  void RejectHeader(std::vector<DecodedCommand>& out);
  void CountStray(std::uint64_t n) {
    if (!replaying_) stray_ += n;
  }

  State state_ = State::kWaitStart1;
  std::uint8_t header_[CMD_HEADER_SIZE] = {};
  std::size_t headerFill_ = 0;  // bytes of header_ filled, start bytes included
  std::uint32_t dataLength_ = 0;
  std::vector<std::uint8_t> body_;  // data, reserved byte, sum
  std::uint64_t stray_ = 0;
  bool replaying_ = false;
};

}  // namespace brevant::sim
