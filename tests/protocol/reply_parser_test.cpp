#include "protocol/reply_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace brevant {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Completed {
  // Counted from the start of the bytes given to that one FeedAll call, not from the start of the
  // whole stream.
  std::size_t lastByteIndex;
  std::optional<ReplyEvent> event;  // none: a frame too short for its kind
};

// Feeds every byte and decodes each whole frame; records where frames
// completed. Every byte other than those must return 0.
std::vector<Completed> FeedAll(ReplyParser& p, const Bytes& bytes) {
  std::vector<Completed> out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto r = p.Feed(bytes[i]);
    EXPECT_TRUE(r == 0 || r == PARSE_COMPLETE || r == PARSE_SHORT) << "byte " << i;
    // DecodeReply takes no frame but works on what the parser holds, so it is called before the
    // next byte goes in.
    if (r == PARSE_COMPLETE) out.push_back({i, p.DecodeReply()});
    if (r == PARSE_SHORT) out.push_back({i, std::nullopt});
  }
  return out;
}

// Builds a whole execute information reply. The length 0x14 = 20 is fixed and counts itself, two
// code bytes, 16 text bytes and the checksum, so the text must be exactly 16 bytes long.
Bytes ExecFrame(const Bytes& text16) {
  Bytes f{0xAA, 0x55, 0x14, 0x02, 0x8E};
  std::uint8_t sum = 0x14 + 0x02 + 0x8E;
  for (auto b : text16) {
    f.push_back(b);
    // The checksum is the sum from the length byte on, cut to 8 bits.
    sum = static_cast<std::uint8_t>(sum + b);
  }
  f.push_back(sum);
  return f;
}

TEST(ReplyParser, EachReplyCompletesOnItsLastByteOnly) {
  // The expected event of a frame that is whole but too short for its op code. In the rows below,
  // a result of 2 tells the kinds apart: an erase takes it as success, while a write takes it as
  // failure and DFU as off.
  const std::optional<ReplyEvent> kShort;
  struct Case {
    Bytes frame;
    std::optional<ReplyEvent> event;
  } cases[] = {
      {{0xAA, 0x55, 0x04, 0x01, 0x01, 0x06}, REPLY_DFU_ON},
      {{0xAA, 0x55, 0x04, 0x01, 0x00, 0x05}, REPLY_DFU_OFF},
      {{0xAA, 0x55, 0x04, 0x01, 0x02, 0x07}, REPLY_DFU_OFF},
      {{0xAA, 0x55, 0x04, 0x07, 0x01, 0x0C}, REPLY_ERASE_OK},
      {{0xAA, 0x55, 0x04, 0x07, 0x02, 0x0D}, REPLY_ERASE_OK},
      {{0xAA, 0x55, 0x04, 0x07, 0x00, 0x0B}, REPLY_ERASE_FAIL},
      {{0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D}, REPLY_WRITE_OK},
      {{0xAA, 0x55, 0x04, 0x08, 0x00, 0x0C}, REPLY_WRITE_FAIL},
      {{0xAA, 0x55, 0x04, 0x08, 0x02, 0x0E}, REPLY_WRITE_FAIL},
      {{0xAA, 0x55, 0x04, 0xF0, 0x00, 0xF4}, REPLY_SYS_MODE},
      {{0xAA, 0x55, 0x08, 0x02, 0x1D, 0x12, 0x34, 0x56, 0x78, 0x3B}, REPLY_DEVICE_ID},
      {{0xAA, 0x55, 0x04, 0x02, 0x33, 0x39}, REPLY_NONE},
      {{0xAA, 0x55, 0x04, 0x09, 0x01, 0x0E}, REPLY_NONE},
      {ExecFrame(Bytes(16, 'A')), REPLY_EXEC_INFO},
      // Frames whose checksum matches but that are cut short of what their
      // kind needs answer nothing: their checksum byte is not a result.
      {{0xAA, 0x55, 0x00, 0x00}, kShort},
      {{0xAA, 0x55, 0x03, 0x07, 0x0A}, kShort},  // an erase reply without its result
      {{0xAA, 0x55, 0x03, 0x08, 0x0B}, kShort},
      {{0xAA, 0x55, 0x03, 0x01, 0x04}, kShort},
      {{0xAA, 0x55, 0x03, 0xF0, 0xF3}, kShort},
      {{0xAA, 0x55, 0x06, 0x02, 0x1D, 0x12, 0x34, 0x6B}, kShort},  // 2 of 4 id bytes
      {[] {  // an execute information with 15 of its 16 text bytes
         // Shortens a good frame by one text byte. The length drops to 0x13, the byte before the
         // checksum goes, and the checksum is worked out again (0x472, so 0x72), so that only the
         // missing text is wrong with it.
         Bytes f = ExecFrame(Bytes(16, 'A'));
         f[2] = 0x13;
         f.erase(f.end() - 2);
         f.back() = static_cast<std::uint8_t>(0x13 + 0x02 + 0x8E + 15 * 'A');
         return f;
       }(),
       kShort},
      {{0xAA, 0x55, 0x03, 0x09, 0x0C}, REPLY_NONE},  // an unknown op needs only itself
  };
  // Each row gets a new parser, so nothing left over from one frame can help or spoil the next.
  for (const auto& c : cases) {
    ReplyParser p;
    p.ResetParser();
    const auto done = FeedAll(p, c.frame);
    ASSERT_EQ(done.size(), 1u) << ::testing::PrintToString(c.frame);
    EXPECT_EQ(done[0].lastByteIndex, c.frame.size() - 1);
    EXPECT_EQ(done[0].event, c.event) << ::testing::PrintToString(c.frame);
  }
}

TEST(ReplyParser, FramesWithoutPayloadEndOnTheirChecksumAsShort) {
  // With nothing between length and checksum, the sum is the length byte itself. Lengths 0 and 1
  // are less than the two bytes such a frame really has, and it still ends on the byte after the
  // length.
  for (std::uint8_t l : {0, 1, 2}) {
    ReplyParser p;
    p.ResetParser();
    const auto done = FeedAll(p, {0xAA, 0x55, l, l});
    ASSERT_EQ(done.size(), 1u) << int(l);
    EXPECT_EQ(done[0].lastByteIndex, 3u);
    EXPECT_FALSE(done[0].event.has_value());
    // The checksum is stored in the body like any other byte, here as its first.
    EXPECT_EQ(p.Body()[0], l);
  }
}

// A length of 0xFF counts itself, 253 bytes and the checksum. Those bytes fill Body() from 0 to
// 252, the checksum lands at 253, and the zero at 254 shows that nothing was written beyond it.
TEST(ReplyParser, LongestFrameStoresItsChecksumAt253) {
  Bytes f{0xAA, 0x55, 0xFF};
  std::uint8_t sum = 0xFF;
  for (int i = 0; i < 253; ++i) {
    const auto b = static_cast<std::uint8_t>(0x30 + i % 7);
    f.push_back(b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  f.push_back(sum);
  ReplyParser p;
  p.ResetParser();
  const auto done = FeedAll(p, f);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(p.Body()[253], sum);
  EXPECT_EQ(p.Body()[254], 0);
}

// In the first row the second AA does not count as a new start, so the whole frame after it is
// lost. In the last row a length of 6 takes in AA 55 04 08 and then 01 as the checksum. The sum is
// 0x111, so 0x11 was due; the frame fails and the next one is read as usual.
TEST(ReplyParser, StreamsResynchroniseAsSpecified) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<ReplyEvent> events;
  } cases[] = {
      {"AA AA 55 yields nothing", {0xAA, 0xAA, 0x55, 0x04, 0x01, 0x01, 0x06}, {}},
      {"bad checksum then good frame",
       {0xAA, 0x55, 0x04, 0x08, 0x01, 0x0E, 0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D},
       {REPLY_WRITE_OK}},
      {"noise between frames",
       {0x00, 0x13, 0xAA, 0x55, 0x04, 0x01, 0x01, 0x06, 0x55, 0xFE, 0xAA, 0x55, 0x04, 0x07, 0x01,
        0x0C},
       {REPLY_DFU_ON, REPLY_ERASE_OK}},
      {"AA 55 inside a body starts nothing",
       {0xAA, 0x55, 0x06, 0xAA, 0x55, 0x04, 0x08, 0x01, 0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D},
       {REPLY_WRITE_OK}},
  };
  for (const auto& c : cases) {
    ReplyParser p;
    p.ResetParser();
    std::vector<ReplyEvent> got;
    // No row expects REPLY_NONE, so a frame that came out short would show up here as a
    // difference.
    for (const auto& d : FeedAll(p, c.stream)) got.push_back(d.event.value_or(REPLY_NONE));
    EXPECT_EQ(got, c.events) << c.name;
  }
}

// Before each byte of a stream, BytesToFrameEnd: exactly what a frame still
// needs, and never more than the bytes up to where the next frame ends
// (completed, or failed on its checksum) in noisy streams.
TEST(ReplyParser, BytesToFrameEndNeverOverstatesWhatEndsAFrame) {
  ReplyParser p;
  EXPECT_EQ(p.BytesToFrameEnd(), 1u);  // not reset: bytes are ignored at once
  p.ResetParser();
  std::vector<std::uint32_t> wanted;
  for (std::uint8_t b : Bytes{0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D, 0xAA, 0x55, 0x01, 0x01}) {
    wanted.push_back(p.BytesToFrameEnd());
    p.Feed(b);
  }
  wanted.push_back(p.BytesToFrameEnd());
  // Between frames the answer is 4, the shortest frame there is: AA, 55, a length and a checksum.
  // Once the length is known it becomes exact: after 04 three bytes remain, after 01 only the
  // checksum.
  EXPECT_EQ(wanted, (std::vector<std::uint32_t>{4, 3, 2, 3, 2, 1, 4, 3, 2, 1, 4}));
  p.Feed(0xAA);
  p.Feed(0x55);
  p.Feed(0xFF);
  EXPECT_EQ(p.BytesToFrameEnd(), 254u);  // the longest frame's body

  const Bytes streams[] = {
      {0xAA, 0xAA, 0x55, 0x04, 0x01, 0x01, 0x06},
      {0xAA, 0x55, 0x04, 0x08, 0x01, 0x0E, 0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D},
      {0x00, 0x13, 0xAA, 0x55, 0x04, 0x01, 0x01, 0x06, 0x55, 0xFE, 0xAA, 0x55, 0x04, 0x07, 0x01,
       0x0C},
      {0xAA, 0x55, 0x06, 0xAA, 0x55, 0x04, 0x08, 0x01, 0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D},
      {0xAA, 0x55, 0x00, 0x00, 0xAA, 0x55, 0x03, 0x07, 0x0A},
  };
  int checked = 0;
  for (const Bytes& s : streams) {
    ReplyParser q;
    q.ResetParser();
    std::vector<std::uint32_t> before;
    std::vector<std::size_t> ends;  // where a frame ended
    for (std::size_t i = 0; i < s.size(); ++i) {
      before.push_back(q.BytesToFrameEnd());
      // The state is read before the byte goes in. Going from the body back to waiting marks a
      // frame's end whether or not its checksum matched; a false start such as AA AA never reaches
      // the body and is not counted.
      const bool inBody = q.State() == PARSE_BODY;
      q.Feed(s[i]);
      if (inBody && q.State() == PARSE_WAIT_AA) ends.push_back(i);
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Finds the first end at or after byte i. Byte i itself is still to be read, hence the + 1
      // in the bound below.
      const auto next =
          std::find_if(ends.begin(), ends.end(), [&](std::size_t e) { return e >= i; });
      if (next == ends.end()) break;
      EXPECT_LE(before[i], *next - i + 1) << "byte " << i;
      ++checked;
    }
  }
  // Shows that the loop compared something. The first stream has no frame end and adds nothing;
  // the others end on their last byte and give 12, 16, 14 and 9 checks.
  EXPECT_GT(checked, 30);
}

// BytesToReplyEnd lets the line fill for a whole reply: before each byte of
// a well-formed reply of every kind, no more than the bytes to its end and
// no fewer than BytesToFrameEnd; exactly the bytes to its end for the
// shortest replies (an acknowledgement), whose pieces then need one wait.
TEST(ReplyParser, BytesToReplyEndIsTheRestOfTheShortestReply) {
  const Bytes replies[] = {
      {0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D},  // a block acknowledged
      {0xAA, 0x55, 0x04, 0x07, 0x01, 0x0C},  // the erase done
      {0xAA, 0x55, 0x04, 0x01, 0x01, 0x06},  // DFU mode on
      ExecFrame(Bytes(16, 'A')),
  };
  for (const Bytes& reply : replies) {
    ReplyParser p;
    p.ResetParser();
    for (std::size_t i = 0; i < reply.size(); ++i) {
      const std::uint32_t rest = static_cast<std::uint32_t>(reply.size() - i);
      EXPECT_LE(p.BytesToReplyEnd(), rest) << "byte " << i;
      EXPECT_GE(p.BytesToReplyEnd(), p.BytesToFrameEnd()) << "byte " << i;
      if (reply.size() == ReplyParser::kShortestReply) {
        EXPECT_EQ(p.BytesToReplyEnd(), rest) << "byte " << i;
      }
      p.Feed(reply[i]);
    }
    EXPECT_EQ(p.State(), PARSE_WAIT_AA);
  }
}

TEST(ReplyParser, IgnoresEverythingBeforeReset) {
  ReplyParser p;
  // The frame fed before the reset is not kept either: after it, the same bytes give one
  // completion, not two.
  EXPECT_TRUE(FeedAll(p, {0xAA, 0x55, 0x04, 0x01, 0x01, 0x06}).empty());
  p.ResetParser();
  EXPECT_EQ(FeedAll(p, {0xAA, 0x55, 0x04, 0x01, 0x01, 0x06}).size(), 1u);
}

TEST(ReplyParser, FrameCutByAPortCloseCompletesLater) {
  ReplyParser p;
  p.ResetParser();
  EXPECT_TRUE(FeedAll(p, {0xAA, 0x55, 0x04}).empty());
  // Length 04 leaves three bytes to come, and the second call supplies just those.
  const auto done = FeedAll(p, {0x07, 0x01, 0x0C});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].event, REPLY_ERASE_OK);
}

TEST(ReplyParser, RecordsExecuteTextAndSystemMode) {
  ReplyParser p;
  p.ResetParser();
  // 2 is the value before any system mode has been reported.
  EXPECT_EQ(p.SystemMode(), 2);
  Bytes v10{'V', '1', '.', '0'};
  // Four characters and twelve zeros: the text ends at the first zero, while the 16 letters
  // further down have no zero and are taken whole.
  v10.resize(16, 0);
  FeedAll(p, ExecFrame(v10));
  EXPECT_EQ(p.ExecText(), "V1.0");
  FeedAll(p, ExecFrame(Bytes(16, 'Z')));
  EXPECT_EQ(p.ExecText(), std::string(16, 'Z'));
  FeedAll(p, {0xAA, 0x55, 0x04, 0xF0, 0x01, 0xF5});
  EXPECT_EQ(p.SystemMode(), 1);
  FeedAll(p, {0xAA, 0x55, 0x04, 0xF0, 0x00, 0xF4});
  EXPECT_EQ(p.SystemMode(), 0);
}

}  // namespace
}  // namespace brevant
