// The device's side of the frame codec: the command decoder and the reply
// encoder.

#include <gtest/gtest.h>

#include <string>

#include "command_decoder.h"
#include "reply_encoder.h"

namespace brevant::sim {
namespace {

// What the decoder reports, in a form that compares whole.
struct Seen {
  CommandStatus status;
  std::uint8_t op, param, addressHigh, addressLow;
  // The number of data bytes alone. Their content is compared in CarriesTheDataAndAddressOfABlock.
  std::size_t dataSize;
  // Compares member by member, which lets EXPECT_EQ work on whole vectors of Seen.
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this function by its name and argument type and uses it for failure messages.
// The casts to int matter because a std::uint8_t would be printed as a character.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{status " << int(s.status) << ", op " << int(s.op) << ", param " << int(s.param)
      << ", addr " << int(s.addressHigh) << "/" << int(s.addressLow) << ", n " << s.dataSize << "}";
}

// The expected report of an accepted frame. The low address byte is 0 in all the table's frames,
// so it is no parameter.
Seen Ok(std::uint8_t op, std::uint8_t param, std::uint8_t hi = 0, std::size_t n = 0) {
  return {CommandStatus::kFrameOk, op, param, hi, 0, n};
}
// A length error is reported with all fields zero, even where the command byte had already
// arrived, as in the data length case below. Checksum and reserved byte errors do carry the fields
// of their frame.
Seen BadLength() {
  return {CommandStatus::kBadLength, 0, 0, 0, 0, 0};
}

std::vector<Seen> Summarise(const std::vector<DecodedCommand>& decoded) {
  std::vector<Seen> out;
  for (const auto& d : decoded) {
    out.push_back({d.status, d.op, d.param, d.addressHigh, d.addressLow, d.data.size()});
  }
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The fixed host frames, byte for byte.
const Bytes ERASE{0xAA, 0x55, 0x00, 0x00, 0x00, 0x0E, 0x07, 0x01,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16};
// After the start bytes AA 55 come a four-byte length, command, parameter, two address bytes, a
// four-byte data length, the data, a reserved byte and the sum. The length counts everything after
// the start bytes, itself included: 16 - 2 = 14 = 0x0E. The sum is the low byte of the total of
// the same bytes without the sum itself, here 0x0E + 0x01 + 0x01 = 0x10.
const Bytes DFU_ON{0xAA, 0x55, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x01,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
const Bytes DFU_OFF{0xAA, 0x55, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F};

// A 272-byte block frame with the given data fill, reserved byte and sum.
Bytes Block(std::uint8_t addressHigh, std::uint8_t fill, std::uint8_t sum,
            std::uint8_t reserved = 0x00) {
  // The length is 272 - 2 = 270 = 0x010E and the data length 0x0100. The sum is passed in and not
  // computed, so that a case can supply a wrong one. For a fill of FF the data add 256 * 0xFF =
  // 0xFF00, whose low byte is 0, which leaves 0x01 + 0x0E + 0x08 + 0x01 = 0x18 at address 0.
  Bytes f{0xAA, 0x55,        0x00, 0x00, 0x01, 0x0E, 0x08,
          0x00, addressHigh, 0x00, 0x00, 0x00, 0x01, 0x00};
  f.insert(f.end(), 256, fill);
  f.push_back(reserved);
  f.push_back(sum);
  return f;
}

struct Case {
  const char* name;
  Bytes stream;
  std::vector<Seen> seen;
  // The number of bytes expected to be skipped as part of no frame.
  std::uint64_t stray;
};

std::vector<Case> Cases() {
  // A block of 00, 01, ..., FF at offset 0 sums to 0x98.
  Bytes counting{0xAA, 0x55, 0x00, 0x00, 0x01, 0x0E, 0x08,
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  // The data total 32640 = 0x7F80 and add 0x80 to the 0x18 of the other bytes, which gives 0x98.
  for (int i = 0; i < 256; ++i) counting.push_back(static_cast<std::uint8_t>(i));
  counting.push_back(0x00);
  counting.push_back(0x98);

  Bytes badDataLength = DFU_ON;  // n32 = 1 while len32 says 14, sum matching
  badDataLength[13] = 0x01;
  // One more than the sum of DFU_ON, to match the changed byte 13, so that the length mismatch is
  // the only error.
  badDataLength[15] = 0x11;

  // Most rejected frames are followed by a good one, to show that the decoder finds its way back.
  // A refused length costs no stray bytes. With a start pair directly before a whole frame, the
  // length field reads 0xAA550000, and the decoder has to look for a new start inside the bytes it
  // had taken as the length. In the reserved byte case the sum 0x19 includes the 0x01, so the
  // checksum is right and the reserved byte alone is at fault.
  return {
      {"erase", ERASE, {Ok(0x07, 0x01)}, 0},
      {"dfu on and off", Join({DFU_ON, DFU_OFF}), {Ok(0x01, 0x01), Ok(0x01, 0x00)}, 0},
      {"block of FF at 0", Block(0x00, 0xFF, 0x18), {Ok(0x08, 0x00, 0x00, 256)}, 0},
      {"block of FF at 0x100", Block(0x01, 0xFF, 0x19), {Ok(0x08, 0x00, 0x01, 256)}, 0},
      {"counting block", counting, {Ok(0x08, 0x00, 0x00, 256)}, 0},
      {"bad checksum, then a good frame",
       Join({Block(0x01, 0xFF, 0x18), DFU_OFF}),
       {{CommandStatus::kBadChecksum, 0x08, 0x00, 0x01, 0x00, 256}, Ok(0x01, 0x00)},
       0},
      {"reserved byte not zero",
       Block(0x00, 0xFF, 0x19, 0x01),
       {{CommandStatus::kBadReserved, 0x08, 0x00, 0x00, 0x00, 256}},
       0},
      {"length below 14, then a good frame",
       Join({{0xAA, 0x55, 0x00, 0x00, 0x00, 0x0D}, DFU_ON}),
       {BadLength(), Ok(0x01, 0x01)},
       0},
      {"length beyond the largest frame",
       Join({{0xAA, 0x55, 0x00, 0x00, 0x0A, 0x01}, ERASE}),
       {BadLength(), Ok(0x07, 0x01)},
       0},
      {"data length disagrees with length",
       Join({badDataLength, ERASE}),
       // The rejected frame's last two bytes are then taken as stray.
       {BadLength(), Ok(0x07, 0x01)},
       2},
      {"good frame hidden in a bad length field",
       Join({{0xAA, 0x55}, DFU_ON}),
       {BadLength(), Ok(0x01, 0x01)},
       0},
      {"noise and lone start bytes before a frame",
       Join({{0x00, 0x55, 0xAA, 0x13, 0xAA, 0xAA}, ERASE}),
       {Ok(0x07, 0x01)},
       6},
  };
}

TEST(CommandDecoder, DecodesTheTableWhole) {
  for (const Case& c : Cases()) {
    // A new decoder for each case, because the stray count and a half-read frame carry over from
    // one Feed to the next.
    CommandDecoder decoder;
    EXPECT_EQ(Summarise(decoder.Feed(c.stream)), c.seen) << c.name;
    EXPECT_EQ(decoder.StrayBytes(), c.stray) << c.name;
    // Each stream ends with a complete frame, so no partial one may be left waiting.
    EXPECT_FALSE(decoder.InFrame()) << c.name;
  }
}

TEST(CommandDecoder, SplittingTheStreamAnywhereChangesNothing) {
  for (const Case& c : Cases()) {
    // Both ends are included, so the first or the second Feed also gets an empty span.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      CommandDecoder decoder;
      const std::span<const std::uint8_t> all(c.stream);
      auto seen = Summarise(decoder.Feed(all.first(cut)));
      const auto rest = Summarise(decoder.Feed(all.subspan(cut)));
      seen.insert(seen.end(), rest.begin(), rest.end());
      // ASSERT ends the test at the first bad cut, as one fault could otherwise be reported for
      // hundreds of cuts.
      ASSERT_EQ(seen, c.seen) << c.name << ", cut at " << cut;
      ASSERT_EQ(decoder.StrayBytes(), c.stray) << c.name << ", cut at " << cut;
    }
    CommandDecoder bytewise;
    std::vector<Seen> seen;
    for (std::uint8_t b : c.stream) {
      // Passes a span over the single loop variable, valid for this call alone, so the decoder has
      // to keep what it needs from it.
      const auto one = Summarise(bytewise.Feed(std::span<const std::uint8_t>(&b, 1)));
      seen.insert(seen.end(), one.begin(), one.end());
    }
    EXPECT_EQ(seen, c.seen) << c.name << ", byte by byte";
  }
}

TEST(CommandDecoder, CarriesTheDataAndAddressOfABlock) {
  Bytes frame{0xAA, 0x55, 0x00, 0x00, 0x01, 0x0E, 0x08, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00};
  // The header bytes that are not zero total 0x117, cut to 0x17. The loop adds the data with the
  // same cut at each step, which gives the same low byte as cutting once at the end: 0x17 + 0x80 =
  // 0x97.
  auto sum = static_cast<std::uint8_t>(0x01 + 0x0E + 0x08 + 0xFF + 0x01);
  for (int i = 0; i < 256; ++i) {
    frame.push_back(static_cast<std::uint8_t>(255 - i));
    sum = static_cast<std::uint8_t>(sum + 255 - i);
  }
  frame.push_back(0x00);
  frame.push_back(sum);
  CommandDecoder decoder;
  const auto decoded = decoder.Feed(frame);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].status, CommandStatus::kFrameOk);
  EXPECT_EQ(decoded[0].addressHigh, 0xFF);
  // The data begin after the 14 header bytes and end before the reserved byte at index 270.
  // Falling values make a shifted or reversed copy show up.
  EXPECT_EQ(decoded[0].data, Bytes(frame.begin() + 14, frame.begin() + 270));
}

// Replies have a length of one byte, which counts itself and everything up to the sum: 04 for
// length, command, result and sum. The sum runs from the length byte on, as in 0x04 + 0x07 + 0x01
// = 0x0C. The text of an info reply fills 16 bytes, padded with zeros or cut, so its length is 1 +
// 2 + 16 + 1 = 20 = 0x14.
TEST(ReplyEncoder, ComposesTheDeviceReplies) {
  struct Case {
    Bytes composed;
    Bytes expected;
  } cases[] = {
      {ComposeResultReply(0x01, 0x01), {0xAA, 0x55, 0x04, 0x01, 0x01, 0x06}},
      {ComposeResultReply(0x01, 0x00), {0xAA, 0x55, 0x04, 0x01, 0x00, 0x05}},
      {ComposeResultReply(0x07, 0x01), {0xAA, 0x55, 0x04, 0x07, 0x01, 0x0C}},
      {ComposeResultReply(0x07, 0x00), {0xAA, 0x55, 0x04, 0x07, 0x00, 0x0B}},
      {ComposeResultReply(0x08, 0x01), {0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D}},
      {ComposeResultReply(0x08, 0x00), {0xAA, 0x55, 0x04, 0x08, 0x00, 0x0C}},
      {ComposeResultReply(0xF0, 0x00), {0xAA, 0x55, 0x04, 0xF0, 0x00, 0xF4}},
      {ComposeReplyFrame({}), {0xAA, 0x55, 0x02, 0x02}},
      {ComposeExecInfoReply("V1.0"), {0xAA, 0x55, 0x14, 0x02, 0x8E, 'V', '1', '.', '0', 0, 0,
                                      0,    0,    0,    0,    0,    0,   0,   0,   0,   0, 0x89}},
      {ComposeExecInfoReply("ABCDEFGHIJKLMNOPQ"),  // cut at 16
       {0xAA, 0x55, 0x14, 0x02, 0x8E, 'A', 'B', 'C', 'D', 'E', 'F',
        'G',  'H',  'I',  'J',  'K',  'L', 'M', 'N', 'O', 'P', 0x2C}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.composed, c.expected);
}

TEST(ReplyEncoder, LongestPayloadFillsTheLengthByte) {
  const Bytes payload(300, 0x01);
  const Bytes frame = ComposeReplyFrame(payload);
  // The length byte can say 255 at most. Less the length byte and the sum, that leaves 253 for the
  // payload, and the two start bytes bring the frame to 257. The rest of the 300 bytes is dropped.
  ASSERT_EQ(frame.size(), 257u);  // 253 payload bytes kept
  EXPECT_EQ(frame[2], 0xFF);
  EXPECT_EQ(frame.back(), static_cast<std::uint8_t>(0xFF + 253));
}

}  // namespace
}  // namespace brevant::sim
