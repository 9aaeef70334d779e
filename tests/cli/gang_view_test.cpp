/*
 * Checks the plain-text view of a gang: one aligned line per board, the escape sequences that
 * redraw those lines in place, and the summary table printed without a width limit. PortWidth is
 * taken over all boards first and then handed to BoardLine, which is what keeps the columns
 * aligned. Expected strings are compared whole, down to the padding.
 */
#include "cli/gang_view.h"

#include <gtest/gtest.h>

namespace brevant::cli {
namespace {

// The boards are used by index: 0 finished well, 1 is halfway through writing, 2 failed after 512
// bytes.
std::vector<BoardView> ThreeBoards() {
  BoardView ok;
  ok.port = "/dev/pts/3";
  ok.executeText = "SIM-1.0";
  ok.total = ok.bytes = 65536;
  ok.seconds = 5.8125;
  ok.finished = true;
  ok.result = "ok";
  BoardView writing;
  writing.port = "rfc2217://127.0.0.1:2217";
  writing.executeText = "SIM-1.0";
  writing.step = "writing";
  writing.writing = true;
  writing.bytes = 32768;
  writing.total = 65536;
  writing.seconds = 4.0;
  BoardView failed;
  failed.port = "/dev/pts/5";
  failed.executeText = "SIM-1.0";
  failed.bytes = 512;
  failed.total = 65536;
  failed.seconds = 0.25;
  failed.finished = true;
  failed.exitCode = 7;
  failed.result = "write";
  failed.message = "the device refused block 2";
  return {ok, writing, failed};
}

TEST(GangView, OneLinePerBoard) {
  auto boards = ThreeBoards();
  // Neither finished nor writing, and with no execute text: its line shows "-" in that column and
  // the step in place of a bar or result.
  BoardView connecting;
  connecting.port = "/dev/ttyUSB0";
  connecting.step = "waiting for the port";
  boards.push_back(connecting);
  const std::size_t width = PortWidth(boards);
  EXPECT_EQ(width, 24u);
  EXPECT_EQ(BoardLine(boards[0], width),
            "/dev/pts/3                SIM-1.0           ok  65536 B in 5.8 s  11.0 KiB/s");
  // 32768 of 65536 bytes is 50%, so 10 of the bar's 20 cells are filled. The 32 KiB left at 8.0
  // KiB/s take 4 s, shown as 0:04.
  EXPECT_EQ(BoardLine(boards[1], width),
            "rfc2217://127.0.0.1:2217  SIM-1.0           [##########..........]  50%  "
            "32768/65536 B  8.0 KiB/s  0:04 left");
  EXPECT_EQ(BoardLine(boards[2], width),
            "/dev/pts/5                SIM-1.0           FAILED (write, exit 7): the device "
            "refused block 2");
  EXPECT_EQ(BoardLine(boards[3], width),
            "/dev/ttyUSB0              -                 waiting for the port");
}

TEST(GangView, RedrawReplacesTheLinesDrawnBefore) {
  // With nothing drawn before, the cursor is not moved up. For both lines, "\r" goes to the first
  // column and "\x1b[2K" erases the row, so a shorter text leaves no remains of a longer one.
  EXPECT_EQ(RedrawLines({"a", "b"}, 0), "\r\x1b[2Ka\n\r\x1b[2Kb\n");
  // Each line ends in a newline, which leaves the cursor below the block; "\x1b[2A" therefore
  // climbs the two lines drawn before to reach the first.
  EXPECT_EQ(RedrawLines({"a", "b"}, 2), "\x1b[2A\r\x1b[2Ka\n\r\x1b[2Kb\n");
}

TEST(GangView, SummaryNamesTheFailedBoards) {
  auto boards = ThreeBoards();
  EXPECT_EQ(SummaryTable(boards),
            "PORT                      RESULT       EXIT    BYTES  SECONDS  KiB/s  EXECUTE TEXT\n"
            "/dev/pts/3                ok              0    65536    5.812   11.0  SIM-1.0\n"
            "rfc2217://127.0.0.1:2217  unfinished      0    32768    4.000    8.0  SIM-1.0\n"
            "/dev/pts/5                write           7      512    0.250    2.0  SIM-1.0\n"
            "1 of 3 boards updated; failed:\n"
            "  rfc2217://127.0.0.1:2217: unfinished, exit 0\n"
            "  /dev/pts/5: write, exit 7: the device refused block 2\n");
  // With the other two boards gone, no failure list follows the count.
  boards.erase(boards.begin() + 1, boards.end());
  EXPECT_EQ(SummaryTable(boards),
            "PORT        RESULT       EXIT    BYTES  SECONDS  KiB/s  EXECUTE TEXT\n"
            "/dev/pts/3  ok              0    65536    5.812   11.0  SIM-1.0\n"
            "1 of 1 boards updated\n");
}

}  // namespace
}  // namespace brevant::cli
