// The words of a flash: steps, causes and interruptions made from typed facts,
// with the protocol's guard times and block size quoted, never restated.

#include "update/board_wording.h"

#include <gtest/gtest.h>

#include "protocol/command_frame.h"
#include "protocol/update_timeouts.h"

namespace brevant::cli {
namespace {

// The expected text is built from the protocol's own constants, so a changed guard time needs no
// change here. The stage picks the sentence: the one for the erase leaves out the byte counts it
// is given.
TEST(CliWording, TimeOutsQuoteTheEnginesGuardTimes) {
  EXPECT_EQ(GuardTimeOutText(BoardStage::kErase, 0, 4096),
            "the device did not answer the erase within " + std::to_string(kEraseGuardMs) + " ms");
  EXPECT_EQ(GuardTimeOutText(BoardStage::kWrite, 512, 4096),
            "the device stopped answering after 512 of 4096 bytes (no reply to a block within " +
                std::to_string(kBlockGuardMs) + " ms)");
}

TEST(CliWording, BlockBoundsFollowTheBlockSize) {
  // Blocks count from 0 and the last byte is included: with 256-byte blocks, block 2 would be
  // bytes 512 to 767.
  EXPECT_EQ(BlockRefusedText(2),
            "the device refused block 2 (bytes " + std::to_string(2 * BLOCK_SIZE) + " to " +
                std::to_string(3 * BLOCK_SIZE - 1) + "): it answered with a write failure");
  EXPECT_EQ(IncompleteTransferText(3, 4),
            "the device acknowledged 3 of 4 blocks (" + std::to_string(3 * BLOCK_SIZE) + " of " +
                std::to_string(4 * BLOCK_SIZE) + " bytes); the update is not complete");
}

TEST(CliWording, EachStepHasItsLine) {
  EXPECT_EQ(StepText(step::WaitingForPort{"/dev/ttyUSB1", 20}),
            "waiting up to 20 s for port /dev/ttyUSB1");
  EXPECT_EQ(StepText(step::PortOpened{"/dev/ttyUSB1"}), "Port /dev/ttyUSB1 opened");
  EXPECT_EQ(StepText(step::DeviceAnswered{"SIM-1.0"}), "Device: SIM-1.0");
  EXPECT_EQ(StepText(step::Erasing{}), "Erasing...");
  // The rate divides by 1024: 16384 bytes are 16 KiB, and over 2.0 s that is 8.0 KiB/s.
  EXPECT_EQ(StepText(step::Written{16384, 2.0}), "Written 16384 bytes in 2.00 s (8.0 KiB/s)");
  EXPECT_EQ(StepText(step::ImageChecked{"fw.bin", 5000, 0xB1E2, "44ab"}),
            "Image fw.bin: 5000 bytes, checksum 0xB1E2, SHA-256 44ab");
}

TEST(CliWording, AnInterruptionSaysHowFarTheRunGot) {
  InterruptedRun run;
  // By convention the exit code of a run ended by a signal is 128 plus its number: 143 is SIGTERM,
  // worded as terminated, and 130 is SIGINT, worded as interrupted.
  run.exitCode = 143;
  run.stage = BoardStage::kWrite;
  run.bytesWritten = 512;
  run.imageSize = 4096;
  EXPECT_EQ(InterruptionText(run),
            "terminated after 512 of 4096 bytes were written; the device stays in DFU mode and "
            "needs a complete flash");
  run.exitCode = 130;
  // The same object goes on with bytesWritten still 512, yet the text says nothing was erased: the
  // stage decides, not the counts left over.
  run.stage = BoardStage::kConnect;
  run.deviceAnswered = true;
  EXPECT_EQ(InterruptionText(run),
            "interrupted while switching the device into DFU mode; nothing was erased; the "
            "device stays in DFU mode");
  run.stage = BoardStage::kDone;
  run.port = "ttyUSB0";
  EXPECT_EQ(InterruptionText(run),
            "interrupted after the update, before DFU mode was left; the device stays in DFU "
            "mode ('brevant-cli leave-dfu -p ttyUSB0' starts the new firmware)");
}

}  // namespace
}  // namespace brevant::cli
