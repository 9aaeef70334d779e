/*
 * Finds command frames in a byte stream with a state machine that takes one byte at a time. The
 * two start bytes lead to the header, the header fixes the body's size, and the completed body
 * yields one decoded command, whose status tells whether its sum and reserved byte hold. Bad
 * length fields leave through RejectHeader, which feeds the rejected bytes back into the same
 * machine.
 */
#include "command_decoder.h"

namespace brevant::sim {
namespace {

std::uint32_t BigEndian32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

}  // namespace

std::vector<DecodedCommand> CommandDecoder::Feed(std::span<const std::uint8_t> bytes) {
  std::vector<DecodedCommand> out;
  for (std::uint8_t b : bytes) FeedByte(b, out);
  return out;
}

void CommandDecoder::FeedByte(std::uint8_t b, std::vector<DecodedCommand>& out) {
  switch (state_) {
    case State::kWaitStart1:
      if (b == START_1) {
        state_ = State::kWaitStart2;
      } else {
        CountStray(1);
      }
      return;

    case State::kWaitStart2:
      if (b == START_2) {
        header_[0] = START_1;
        header_[1] = START_2;
        headerFill_ = 2;
        state_ = State::kHeader;
      } else if (b == START_1) {
        CountStray(1);  // the earlier 0xAA started nothing; this one may
      } else {
        CountStray(2);
        state_ = State::kWaitStart1;
      }
      return;

    case State::kHeader: {
      header_[headerFill_++] = b;
      // The length is judged as soon as its four bytes are in, so a false start need not wait for
      // a whole header. The check also keeps the later subtraction of CMD_LENGTH_BASE from
      // wrapping below zero.
      if (headerFill_ == 6) {
        const std::uint32_t length = BigEndian32(header_ + 2);
        if (length < CMD_LENGTH_BASE || length > CMD_LENGTH_BASE + CMD_MAX_DATA) {
          RejectHeader(out);
        }
      } else if (headerFill_ == CMD_HEADER_SIZE) {
        const std::uint32_t length = BigEndian32(header_ + 2);
        dataLength_ = BigEndian32(header_ + 10);
        if (dataLength_ != length - CMD_LENGTH_BASE) {
          RejectHeader(out);
          return;
        }
        body_.clear();
        body_.reserve(dataLength_ + 2);
        state_ = State::kBody;
      }
      return;
    }

    case State::kBody: {
      body_.push_back(b);
      if (body_.size() < std::size_t{dataLength_} + 2) return;
      state_ = State::kWaitStart1;
      std::uint8_t sum = 0;
      // Adds offsets 2 to 13 here, then the data and the reserved byte below, but not the sum byte
      // itself. With n = 256 the body holds 258 bytes, of which the first 257 are added.
      for (std::size_t i = 2; i < CMD_HEADER_SIZE; ++i)
        sum = static_cast<std::uint8_t>(sum + header_[i]);
      for (std::size_t i = 0; i + 1 < body_.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + body_[i]);
      DecodedCommand cmd;
      cmd.op = header_[6];
      cmd.param = header_[7];
      cmd.addressHigh = header_[8];
      cmd.addressLow = header_[9];
      const std::uint8_t reserved = body_[dataLength_];
      if (sum != body_.back()) {
        cmd.status = CommandStatus::kBadChecksum;
      } else if (reserved != 0x00) {
        cmd.status = CommandStatus::kBadReserved;
      }
      body_.resize(dataLength_);
      cmd.data = std::move(body_);
      body_ = {};
      out.push_back(std::move(cmd));
      return;
    }
  }
}

// Reports the bad length and scans the bytes after the start bytes again: a
// start of a real frame may hide among them.
void CommandDecoder::RejectHeader(std::vector<DecodedCommand>& out) {
  DecodedCommand bad;
  bad.status = CommandStatus::kBadLength;
  out.push_back(std::move(bad));
  // FeedByte writes header_ again during the replay, so the bytes are copied out first: 4 after a
  // bad length, 12 after a bad data length. A nested rejection replays fewer bytes than the one
  // around it, which ends the recursion.
  std::uint8_t replay[CMD_HEADER_SIZE];
  const std::size_t count = headerFill_ - 2;
  for (std::size_t i = 0; i < count; ++i) replay[i] = header_[2 + i];
  state_ = State::kWaitStart1;
  headerFill_ = 0;
  const bool outer = replaying_;
  replaying_ = true;  // these bytes were already counted as part of the bad frame
  for (std::size_t i = 0; i < count; ++i) FeedByte(replay[i], out);
  replaying_ = outer;
}

}  // namespace brevant::sim
