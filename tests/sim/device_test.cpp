// The simulated device's rules, without the pty.

#include "device.h"

#include <gtest/gtest.h>

namespace brevant::sim {
namespace {

// The last byte of each reply is the sum of the bytes after 0xAA 0x55, kept to eight bits: here
// 0x04 + 0x01 + 0x01 = 0x06. The 0x04 counts itself, the two bytes after it and the sum.
const Bytes DFU_ON_REPLY{0xAA, 0x55, 0x04, 0x01, 0x01, 0x06};
const Bytes DFU_OFF_REPLY{0xAA, 0x55, 0x04, 0x01, 0x00, 0x05};
const Bytes ERASE_OK{0xAA, 0x55, 0x04, 0x07, 0x01, 0x0C};
const Bytes ERASE_FAIL{0xAA, 0x55, 0x04, 0x07, 0x00, 0x0B};
const Bytes WRITE_OK{0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D};
const Bytes WRITE_FAIL{0xAA, 0x55, 0x04, 0x08, 0x00, 0x0C};

// Builds the command as if a frame had already been decoded, so no checksum is involved. The
// status keeps its default; a test that wants a damaged frame sets it afterwards.
DecodedCommand Command(std::uint8_t op, std::uint8_t param, std::uint8_t hi = 0,
                       std::uint8_t lo = 0, Bytes data = {}) {
  DecodedCommand c;
  c.op = op;
  c.param = param;
  c.addressHigh = hi;
  c.addressLow = lo;
  c.data = std::move(data);
  return c;
}
const DecodedCommand DFU_ON = Command(0x01, 0x01);
const DecodedCommand DFU_OFF = Command(0x01, 0x00);
const DecodedCommand ERASE = Command(0x07, 0x01);
// With 256-byte blocks the high address byte is also the block number: Block(2) starts at 0x0200.
// Only the tests of bad addresses and sizes pass lo or n.
DecodedCommand Block(std::uint8_t hi, std::uint8_t fill = 0x5A, std::uint8_t lo = 0,
                     std::size_t n = 256) {
  return Command(0x08, 0x00, hi, lo, Bytes(n, fill));
}

// The bytes of every reply, concatenated.
Bytes Sent(const DeviceResponse& r) {
  // Joining drops the delays and the borders between replies; an unanswered command gives an empty
  // result, which matches none of the constants above.
  Bytes all;
  for (const Reply& reply : r.replies)
    all.insert(all.end(), reply.bytes.begin(), reply.bytes.end());
  return all;
}

TEST(Device, BlocksNeedDfuModeAndAnErase) {
  Device device({});
  EXPECT_EQ(Sent(device.OnCommand(Block(0))), WRITE_FAIL);  // not in DFU mode
  EXPECT_EQ(Sent(device.OnCommand(ERASE)), ERASE_FAIL);     // not in DFU mode
  device.OnCommand(DFU_ON);
  EXPECT_EQ(Sent(device.OnCommand(Block(0))), WRITE_FAIL);  // no erase yet
  EXPECT_EQ(Sent(device.OnCommand(ERASE)), ERASE_OK);
  EXPECT_EQ(Sent(device.OnCommand(Block(0))), WRITE_OK);
  EXPECT_EQ(Sent(device.OnCommand(DFU_OFF)), DFU_OFF_REPLY);
  device.OnCommand(DFU_ON);  // a new session needs a new erase
  EXPECT_EQ(Sent(device.OnCommand(Block(1))), WRITE_FAIL);
  EXPECT_EQ(device.BlocksWritten(), 1u);
  // Refused blocks count as received too: four were sent, three of them failed, and one was
  // written.
  EXPECT_EQ(device.Counts().write, 4u);
}

TEST(Device, BlocksOutsideTheFlashOrOfAnotherSizeFail) {
  Device device({});
  device.OnCommand(DFU_ON);
  device.OnCommand(ERASE);
  struct Case {
    DecodedCommand block;
    Bytes reply;
  } cases[] = {
      {Block(0xFF), WRITE_OK},                     // the last block of 64 KiB
      {Block(0xFF, 0x5A, 0x01), WRITE_FAIL},       // would reach past the flash
      {Block(0x10, 0x5A, 0x00, 255), WRITE_FAIL},  // short block
      {Block(0x10, 0x5A, 0x00, 512), WRITE_FAIL},  // long block
  };
  // The cases share one device and run in order. The first fills the last block, and the failures
  // after it must leave the written count at 1.
  for (const Case& c : cases) EXPECT_EQ(Sent(device.OnCommand(c.block)), c.reply);
  EXPECT_EQ(device.BlocksWritten(), 1u);
  // The span starts at address 0, so a single block at 0xFF00 stretches it to 0xFF00 + 0x100 =
  // 0x10000. With low byte 0x01 the end would be 0x10001, one byte too far.
  EXPECT_EQ(device.WrittenSpan().size(), 0x10000u);
}

TEST(Device, WrittenSpanEndsAtTheHighestBlockAndEraseClearsIt) {
  Device device({});
  device.OnCommand(DFU_ON);
  device.OnCommand(ERASE);
  // The higher block goes first, so a span that followed the latest write would end at 0x100 and
  // not at 0x200 + 0x100 = 0x300.
  device.OnCommand(Block(0x02, 0x22));
  device.OnCommand(Block(0x00, 0x11));
  const auto span = device.WrittenSpan();
  ASSERT_EQ(span.size(), 0x300u);
  EXPECT_EQ(span[0x0FF], 0x11);
  EXPECT_EQ(span[0x100], 0xFF);  // never written since the erase
  EXPECT_EQ(span[0x2FF], 0x22);
  device.OnCommand(ERASE);
  EXPECT_EQ(device.WrittenSpan().size(), 0u);
  EXPECT_EQ(device.BlocksWritten(), 0u);
  // The written span is empty after the erase, so the old byte of block 0 has to be checked
  // through the whole flash.
  EXPECT_EQ(device.Flash()[0x0FF], 0xFF);
}

TEST(Device, BlockFaultsCountFromTheEraseAndStrikeOnce) {
  DeviceConfig config;
  // The index is zero-based and counts blocks since the erase, so 1 strikes the second block.
  config.failWriteAt = 1;
  Device device(config);
  device.OnCommand(DFU_ON);
  device.OnCommand(ERASE);
  EXPECT_EQ(Sent(device.OnCommand(Block(0))), WRITE_OK);
  EXPECT_EQ(Sent(device.OnCommand(Block(1))), WRITE_FAIL);
  device.OnCommand(ERASE);  // the operator starts again
  EXPECT_EQ(Sent(device.OnCommand(Block(0))), WRITE_OK);
  // This is again block 1 after an erase, but the fault was used up in the first round and does
  // not return.
  EXPECT_EQ(Sent(device.OnCommand(Block(1))), WRITE_OK);
  // The erase also restarted this count; the block stored in the first round would otherwise make
  // it 3.
  EXPECT_EQ(device.BlocksWritten(), 2u);
}

TEST(Device, RepliesCarryTheirDelays) {
  DeviceConfig config;
  config.eraseMs = 33;
  config.writeMs = 7;
  Device device(config);
  const DeviceResponse on = device.OnCommand(DFU_ON);
  // The DFU on that enters the mode brings two replies, and with the default order the DFU on
  // reply is the second.
  ASSERT_EQ(on.replies.size(), 2u);
  EXPECT_EQ(on.replies[0].delayMs, 0u);
  EXPECT_EQ(on.replies[1].bytes, DFU_ON_REPLY);
  // The at() call throws when there is no reply, so a missing answer fails the test instead of
  // reading past the end.
  EXPECT_EQ(device.OnCommand(ERASE).replies.at(0).delayMs, 33u);
  EXPECT_EQ(device.OnCommand(Block(0)).replies.at(0).delayMs, 7u);
}

TEST(Device, OnceEndsTheSessionWithTheDfuOffReply) {
  DeviceConfig config;
  config.once = true;
  Device device(config);
  EXPECT_FALSE(device.OnCommand(DFU_ON).endSession);
  EXPECT_TRUE(device.OnCommand(DFU_OFF).endSession);
  EXPECT_TRUE(device.DfuExited());
}

TEST(Device, OtherFramesAreCountedAndUnanswered) {
  Device device({});
  // Apart from its status this is a valid erase command, so the erase count of 0 below shows that
  // a bad frame is not acted on or counted by its op.
  DecodedCommand bad = ERASE;
  bad.status = CommandStatus::kBadChecksum;
  // One op the device does not answer, then two known ops with a parameter that has no meaning for
  // them.
  const DecodedCommand others[] = {Command(0x02, 0x00), Command(0x01, 0x02), Command(0x07, 0x00)};
  for (const auto& c : others) EXPECT_TRUE(device.OnCommand(c).replies.empty());
  EXPECT_TRUE(device.OnCommand(bad).replies.empty());
  EXPECT_EQ(device.Counts().other, 3u);
  EXPECT_EQ(device.Counts().bad, 1u);
  EXPECT_EQ(device.Counts().erase, 0u);
  EXPECT_FALSE(device.DfuExited());
}

}  // namespace
}  // namespace brevant::sim
