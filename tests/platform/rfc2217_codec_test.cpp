/*
 * Feeds the codec fixed byte sequences and compares what it produces, with no socket involved. The
 * sending side is checked for its opening, settings, purge requests and data escaping; the
 * receiving side for the data it passes on, the replies it owes the server and what it remembers
 * of the server's answers. A codec keeps its negotiation state between calls, so whether Greeting
 * ran before Decode changes which replies are expected.
 */
#include "platform/rfc2217_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevant::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A serial server's opening: WILL SGA, DO SGA, WILL ECHO, DONT ECHO,
// DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
const Bytes SERVER_GREETING{0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x01, 0xFF, 0xFE,
                            0x01, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x2C};

TEST(Rfc2217Codec, SendsTheOpeningTheLineSettingsAndPurges) {
  // The baud rate goes out as four bytes, high byte first: 115200 is 0x0001C200, hence 00 01 C2 00
  // after the command byte 0x01.
  Rfc2217Codec codec;
  // WILL BINARY, WILL SGA, WILL COM-PORT-OPTION, DO BINARY, DO SGA.
  EXPECT_EQ(codec.Greeting(), (Bytes{0xFF, 0xFB, 0x00, 0xFF, 0xFB, 0x03, 0xFF, 0xFB, 0x2C, 0xFF,
                                     0xFD, 0x00, 0xFF, 0xFD, 0x03}));
  // 115200 baud, 8 data bits, no parity, one stop bit, DTR off.
  EXPECT_EQ(codec.LineSettings(115200),
            (Bytes{0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0,  //
                   0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0,                    //
                   0xFF, 0xFA, 0x2C, 0x03, 0x01, 0xFF, 0xF0,                    //
                   0xFF, 0xFA, 0x2C, 0x04, 0x01, 0xFF, 0xF0,                    //
                   0xFF, 0xFA, 0x2C, 0x05, 0x09, 0xFF, 0xF0}));
  // A value byte 0xFF inside a subnegotiation is doubled too.
  const Bytes oddBaud = codec.LineSettings(0x00FF0000);
  // The slice below needs 11 bytes to exist: four of header, the value 00 FF 00 00 grown to five
  // by the doubled 0xFF, and the two closing bytes.
  ASSERT_GE(oddBaud.size(), 11u);
  EXPECT_EQ(Bytes(oddBaud.begin(), oddBaud.begin() + 11),
            (Bytes{0xFF, 0xFA, 0x2C, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xF0}));
  // The last value byte combines the two flags: 1 for input, 2 for output, 3 for both. With
  // neither there is nothing to ask for, and the request is empty rather than a command with value
  // 0.
  struct {
    bool input, output;
    Bytes expected;
  } purges[] = {
      {true, true, {0xFF, 0xFA, 0x2C, 0x0C, 0x03, 0xFF, 0xF0}},
      {true, false, {0xFF, 0xFA, 0x2C, 0x0C, 0x01, 0xFF, 0xF0}},
      {false, true, {0xFF, 0xFA, 0x2C, 0x0C, 0x02, 0xFF, 0xF0}},
      {false, false, {}},
  };
  for (const auto& p : purges) {
    EXPECT_EQ(codec.PurgeRequest(p.input, p.output), p.expected) << p.input << p.output;
  }
}

TEST(Rfc2217Codec, EscapesEveryDataByte0xFF) {
  // Three of the six bytes are 0xFF, so they encode to nine; with the byte already in the buffer
  // the result has ten.
  const Bytes data{0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xAA};
  Bytes out{0x42};  // appended to what is there
  Rfc2217Codec::EncodeData(data.data(), data.size(), out);
  EXPECT_EQ(out, (Bytes{0x42, 0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA}));
}

// One exchange seen from the client. With greeted set, a server's WILL or DO for an option the
// opening covered counts as the answer to it and gets no reply; without it the same bytes are a
// request and must be answered.
struct DecodeCase {
  const char* name;
  bool greeted;  // this side sent its opening first
  Bytes in;
  Bytes data;   // expected data bytes
  Bytes reply;  // expected answers to the server
};

// Replies follow changes of state, not messages: in the withdrawal case the second WONT for option
// 0x03 finds it already off and stays unanswered. An endless exchange of acknowledgements is
// avoided that way.
const DecodeCase DECODE_CASES[] = {
    {"plain data", true, {0x01, 0xAA, 0x55}, {0x01, 0xAA, 0x55}, {}},
    {"escaped 0xFF", true, {0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0x55}, {0xAA, 0xFF, 0xFF, 0x55}, {}},
    {"server opening after ours: only ECHO is refused",
     true,
     Concat({SERVER_GREETING, {0x10}}),
     {0x10},
     {0xFF, 0xFE, 0x01}},
    {"server opening before ours: each option answered once",
     false,
     SERVER_GREETING,
     {},
     {0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x03, 0xFF, 0xFE, 0x01, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00,
      0xFF, 0xFB, 0x2C}},
    {"a repeated request is not answered again",
     false,
     {0xFF, 0xFD, 0x00, 0xFF, 0xFD, 0x00},
     {},
     {0xFF, 0xFB, 0x00}},
    {"unknown options are refused",
     true,
     {0xFF, 0xFD, 0x18, 0xFF, 0xFB, 0x1F},
     {},
     {0xFF, 0xFC, 0x18, 0xFF, 0xFE, 0x1F}},
    {"withdrawn options are acknowledged",
     true,
     {0xFF, 0xFE, 0x00, 0xFF, 0xFC, 0x03, 0xFF, 0xFC, 0x03},
     {},
     {0xFF, 0xFC, 0x00, 0xFF, 0xFE, 0x03}},
    {"the server's answers are no data",
     true,
     {0x11, 0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x01, 0xC2, 0x00, 0xFF,
      0xF0, 0x22, 0xFF, 0xFA, 0x2C, 0x6B, 0x00, 0xFF, 0xF0, 0x33},
     {0x11, 0x22, 0x33},
     {}},
    {"two-byte commands are skipped", true, {0xFF, 0xF1, 0x41, 0xFF, 0xF9, 0x42}, {0x41, 0x42}, {}},
};

// Passes the input to one codec in pieces of `split` bytes, the last one shorter if need be: 7
// bytes in pieces of 3 go in as 3, 3 and 1. Data and replies pile up over all pieces, so the
// caller can compare them with the result for the whole input.
void DecodeInPieces(Rfc2217Codec& codec, const Bytes& in, std::size_t split, Bytes& data,
                    Bytes& reply) {
  std::vector<std::uint8_t> out(in.size());
  for (std::size_t at = 0; at < in.size(); at += split) {
    const std::size_t n = std::min(split, in.size() - at);
    const std::size_t count = codec.Decode(in.data() + at, n, out.data(), reply);
    // Decoding only removes bytes, so a piece never yields more than it held. This must hold
    // before the copy below, which takes `count` bytes from a buffer no longer than the input.
    ASSERT_LE(count, n);
    data.insert(data.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
  }
}

TEST(Rfc2217Codec, DecodesDataAndAnswersNegotiationWhereverTheBytesSplit) {
  for (const DecodeCase& c : DECODE_CASES) {
    // Each split length gets a new codec, since options settled in one run would silence replies
    // in the next. Pieces of one byte cut every command and escaped pair apart; the longest length
    // passes the input whole.
    for (std::size_t split = 1; split <= c.in.size(); ++split) {
      Rfc2217Codec codec;
      if (c.greeted) codec.Greeting();
      Bytes data, reply;
      DecodeInPieces(codec, c.in, split, data, reply);
      EXPECT_EQ(data, c.data) << c.name << ", pieces of " << split;
      EXPECT_EQ(reply, c.reply) << c.name << ", pieces of " << split;
    }
  }
}

TEST(Rfc2217Codec, TellsWhatTheServerAgreedAndAnswered) {
  Rfc2217Codec codec;
  codec.Greeting();
  // Decode is given no size for its output, so the buffer must hold the longest input used here,
  // the 21 bytes of the server's opening.
  Bytes data(64), reply;
  EXPECT_FALSE(codec.ComPortAgreed());
  codec.Decode(SERVER_GREETING.data(), SERVER_GREETING.size(), data.data(), reply);
  EXPECT_TRUE(codec.ComPortAgreed());
  // Agreeing to the option says nothing about the speed; the baud rate stays unknown until the
  // server sends its own answer for it.
  EXPECT_FALSE(codec.ServerBaud().has_value());

  // Baud 0x0000FFFF with its value bytes 0xFF escaped; then a purge answer.
  const Bytes answers{0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x70, 0x03, 0xFF, 0xF0};
  // Both answers are consumed by the codec, so no data comes out, and the purge answer is placed
  // at 0, before any data byte of this call.
  EXPECT_EQ(codec.Decode(answers.data(), answers.size(), data.data(), reply), 0u);
  EXPECT_EQ(codec.ServerBaud(), 0xFFFFu);
  EXPECT_EQ(codec.PurgeAnswers(), 1u);
  EXPECT_EQ(codec.PurgeAnswerAt(), 0u);

  // Where the answer falls between data bytes: sent before it, and after.
  const Bytes around{0x01, 0x02, 0xFF, 0xFA, 0x2C, 0x70, 0x01, 0xFF, 0xF0, 0x03};
  // The data bytes are 01, 02 and 03 with the answer after the second, so its position is 2: a
  // reader drops the first two as stale and keeps the third.
  EXPECT_EQ(codec.Decode(around.data(), around.size(), data.data(), reply), 3u);
  EXPECT_EQ(codec.PurgeAnswers(), 2u);
  EXPECT_EQ(codec.PurgeAnswerAt(), 2u);
  // The position belongs to the latest call alone: these two plain bytes bring no answer, so the
  // earlier 2 must not linger.
  codec.Decode(around.data(), 2, data.data(), reply);
  EXPECT_FALSE(codec.PurgeAnswerAt().has_value());

  // A server without the option says so.
  const Bytes refusal{0xFF, 0xFE, 0x2C};
  // Decode appends to the reply, which still holds the refusal of ECHO from the server's opening.
  reply.clear();
  codec.Decode(refusal.data(), refusal.size(), data.data(), reply);
  EXPECT_TRUE(codec.ComPortRefused());
  EXPECT_FALSE(codec.ComPortAgreed());
  EXPECT_EQ(reply, (Bytes{0xFF, 0xFC, 0x2C}));
}

}  // namespace
}  // namespace brevant::platform
