/*
 * Compares composed command frames with their expected bytes. As the expected bytes show, a frame
 * is AA 55, a 12-byte header, the data and two checksum bytes, so it is 16 bytes longer than its
 * data. The composers write into a caller's buffer and return the length, or 0 when the frame does
 * not fit.
 */
#include "protocol/command_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "protocol/opcodes.h"

namespace brevant {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs a composer that needs nothing but the buffer and keeps only the bytes it reports as
// written; a return of 0 gives an empty vector.
Bytes Compose(std::size_t (*f)(std::span<std::uint8_t>)) {
  std::array<std::uint8_t, TX_BUFFER_SIZE> buf{};
  return Bytes(buf.begin(), buf.begin() + f(buf));
}

TEST(CommandFrame, FixedFramesMatchTheirBytes) {
  std::array<std::uint8_t, TX_BUFFER_SIZE> buf{};
  // The checksum adds up the bytes after AA 55: 0x0E + 0x07 + 0x01 = 0x16.
  EXPECT_EQ(Compose(ComposeEraseFrame),
            (Bytes{0xAA, 0x55, 0, 0, 0, 0x0E, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x16}));
  auto n = ComposeDfuSwitchFrame(buf, true);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n),
            (Bytes{0xAA, 0x55, 0, 0, 0, 0x0E, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x10}));
  n = ComposeDfuSwitchFrame(buf, false);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n),
            (Bytes{0xAA, 0x55, 0, 0, 0, 0x0E, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x0F}));
}

TEST(CommandFrame, BlockFramesCarryAddressAndChecksum) {
  std::array<std::uint8_t, 256> ff;
  ff.fill(0xFF);
  std::array<std::uint8_t, 256> ramp;
  std::iota(ramp.begin(), ramp.end(), 0);
  // 256 bytes of 0xFF add up to 0xFF00, whose low byte is 0, so only the header's 0x18 remains, or
  // 0x19 with address byte 1. The ramp adds up to 0x7F80, giving 0x80 + 0x18 = 0x98. The sum's
  // upper byte is not sent: buf[270] stays 0.
  struct Case {
    const std::array<std::uint8_t, 256>* data;
    std::uint32_t offset;
    std::uint8_t checksum;
  } cases[] = {{&ff, 0x0000, 0x18}, {&ff, 0x0100, 0x19}, {&ramp, 0x0000, 0x98}};
  for (const auto& c : cases) {
    std::array<std::uint8_t, TX_BUFFER_SIZE> buf{};
    const auto n =
        ComposeCommandFrame(buf, OP_WRITE_BLOCK, 0, c.offset >> 8, c.offset & 0xFF, *c.data);
    ASSERT_EQ(n, 272u);
    // Bytes 4 and 5 hold 0x010E = 270, the length after AA 55, and bytes 12 and 13 hold 0x0100 =
    // 256, the length of the data.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 14),
              (Bytes{0xAA, 0x55, 0, 0, 0x01, 0x0E, 0x08, 0x00,
                     static_cast<std::uint8_t>(c.offset >> 8), 0x00, 0, 0, 0x01, 0x00}));
    EXPECT_TRUE(std::equal(c.data->begin(), c.data->end(), buf.begin() + 14));
    EXPECT_EQ(buf[270], 0x00);
    EXPECT_EQ(buf[271], c.checksum) << "offset " << c.offset;
  }
}

TEST(CommandFrame, HighestBlockAddressIsFF00) {
  std::array<std::uint8_t, 256> zero{};
  std::array<std::uint8_t, TX_BUFFER_SIZE> buf{};
  // The last 256-byte block that a 16-bit address can reach: 0xFF00 + 0x100 is 0x10000.
  const std::uint32_t offset = 0xFF00;
  ASSERT_EQ(ComposeCommandFrame(buf, OP_WRITE_BLOCK, 0, static_cast<std::uint8_t>(offset >> 8),
                                static_cast<std::uint8_t>(offset), zero),
            272u);
  EXPECT_EQ(buf[8], 0xFF);
  EXPECT_EQ(buf[9], 0x00);
}

TEST(CommandFrame, RefusesDataBeyondTheTransmitBuffer) {
  std::vector<std::uint8_t> big(MAX_COMMAND_DATA + 1);
  std::array<std::uint8_t, TX_BUFFER_SIZE> buf{};
  EXPECT_EQ(ComposeCommandFrame(buf, OP_WRITE_BLOCK, 0, 0, 0, big), 0u);
  big.resize(MAX_COMMAND_DATA);
  EXPECT_EQ(ComposeCommandFrame(buf, OP_WRITE_BLOCK, 0, 0, 0, big), TX_BUFFER_SIZE);
  // One byte less than the 16 an erase frame takes.
  std::array<std::uint8_t, 15> tiny{};
  EXPECT_EQ(ComposeEraseFrame(tiny), 0u);
}

}  // namespace
}  // namespace brevant
