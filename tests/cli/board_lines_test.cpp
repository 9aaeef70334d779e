/*
 * Checks the plain text drawn for several boards flashed together: one progress line per board,
 * the redraw of those lines, and the summary table at the end. The tests build BoardView values by
 * hand and compare the text exactly, so spacing and rounding are part of what is fixed here.
 * PortWidth looks at all the boards first, and its result goes into each BoardLine call so that
 * the columns line up. Given a number of columns, the same functions shorten their text to fit.
 */
#include "cli/terminal/board_lines.h"

#include <gtest/gtest.h>

namespace brevant::cli {
namespace {

// A finished, a half-written and a failed board, in that order; the tests pick them by index.
std::vector<BoardView> ThreeBoards() {
  BoardView ok;
  ok.port = "/dev/pts/3";
  ok.executeText = "SIM-1.0";
  ok.total = ok.bytes = 65536;
  // 64 KiB in 5.8125 s is 11.0 KiB/s. The value is exact in binary and lies halfway between two
  // thousandths, so the table's three decimals show the even one, 5.812.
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
  BoardView connecting;
  connecting.port = "/dev/ttyUSB0";
  connecting.step = "waiting for the port";
  boards.push_back(connecting);
  // Taken after the last board is added, since the longest port name sets the width: here the 24
  // characters of the rfc2217 one.
  const std::size_t width = PortWidth(boards);
  EXPECT_EQ(width, 24u);
  EXPECT_EQ(BoardLine(boards[0], width),
            "/dev/pts/3                SIM-1.0           ok  65536 B in 5.8 s  11.0 KiB/s");
  // Half of 65536 bytes fills 10 of the bar's 20 cells; 32768 bytes in 4 s is 8.0 KiB/s, which
  // leaves 4 s for the rest.
  EXPECT_EQ(BoardLine(boards[1], width),
            "rfc2217://127.0.0.1:2217  SIM-1.0           [##########..........]  50%  "
            "32768/65536 B  8.0 KiB/s  0:04 left");
  EXPECT_EQ(BoardLine(boards[2], width),
            "/dev/pts/5                SIM-1.0           FAILED (write, exit 7): the device "
            "refused block 2");
  EXPECT_EQ(BoardLine(boards[3], width),
            "/dev/ttyUSB0              -                 waiting for the port");
}

TEST(GangView, LinesFitTheTerminalsWidth) {
  auto boards = ThreeBoards();
  boards[1].port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  boards[1].executeText = "BOARD-C 2.7 rev\xC3\xA9";  // 16 characters, one of them two bytes
  // One long word, so the line can't be made to fit by breaking at a space.
  boards[2].message = std::string(150, 'x');
  for (const std::size_t columns : {79u, 62u, 40u, 24u}) {
    SCOPED_TRACE(columns);
    const std::size_t width = PortWidth(boards, columns);
    // The port may take a third of the line but is never pressed below 8: 79 columns allow 26, and
    // 24 allow 8.
    EXPECT_LE(width, std::max<std::size_t>(8, columns / 3));
    for (const BoardView& b : boards) {
      const std::string line = BoardLine(b, width, columns);
      EXPECT_LE(Columns(line), columns) << line;
    }
    if (columns < 62) continue;  // the table's figures alone take 61 columns
    // Takes one line off the front each round, its newline included, until nothing is left.
    for (std::string rest = SummaryTable(boards, columns); !rest.empty();) {
      const std::string line = rest.substr(0, rest.find('\n'));
      rest.erase(0, line.size() + 1);
      EXPECT_LE(Columns(line), columns) << line;
    }
  }
  // The port keeps its distinguishing end; the progress keeps its figures
  // where a shorter bar makes room.
  const std::string line = BoardLine(boards[1], PortWidth(boards, 79), 79);
  // An exact fit: 26 for the port, 16 for the execute text, 33 for the progress and two gaps of 2
  // make 79. The bar shrinks to five cells, where 50% fills two, and the byte counts are dropped.
  EXPECT_EQ(line,
            "\xE2\x80\xA6"
            "_UART_A50285BI-if00-port0  BOARD-C 2.7 rev\xC3\xA9  "
            "[##...] 50%  8.0 KiB/s  0:04 left");
  // Shortened keeps the start, unlike the port column, and counts characters: seven and the
  // ellipsis make 8.
  EXPECT_EQ(Shortened("BOARD-C 2.7 rev\xC3\xA9", 8), "BOARD-C\xE2\x80\xA6");
  // A text exactly as long as the limit stays whole.
  EXPECT_EQ(Shortened("abc", 3), "abc");
}

TEST(GangView, RedrawReplacesTheLinesDrawnBefore) {
  EXPECT_EQ(RedrawLines({"a", "b"}, 0), "\r\x1b[2Ka\n\r\x1b[2Kb\n");
  // The second argument is how many lines were drawn before; with 0 the cursor isn't moved up.
  EXPECT_EQ(RedrawLines({"a", "b"}, 2), "\x1b[2A\r\x1b[2Ka\n\r\x1b[2Kb\n");
}

TEST(GangView, SummaryNamesTheFailedBoards) {
  auto boards = ThreeBoards();
  // A board that never finished counts as failed although its exit code is still 0, so success
  // takes more than a zero exit code.
  EXPECT_EQ(SummaryTable(boards),
            "PORT                      RESULT       EXIT    BYTES  SECONDS  KiB/s  EXECUTE TEXT\n"
            "/dev/pts/3                ok              0    65536    5.812   11.0  SIM-1.0\n"
            "rfc2217://127.0.0.1:2217  unfinished      0    32768    4.000    8.0  SIM-1.0\n"
            "/dev/pts/5                write           7      512    0.250    2.0  SIM-1.0\n"
            "1 of 3 boards updated; failed:\n"
            "  rfc2217://127.0.0.1:2217: unfinished, exit 0\n"
            "  /dev/pts/5: write, exit 7: the device refused block 2\n");
  // With only the first board left, the port column narrows to its 10 characters and the list of
  // failures goes.
  boards.erase(boards.begin() + 1, boards.end());
  EXPECT_EQ(SummaryTable(boards),
            "PORT        RESULT       EXIT    BYTES  SECONDS  KiB/s  EXECUTE TEXT\n"
            "/dev/pts/3  ok              0    65536    5.812   11.0  SIM-1.0\n"
            "1 of 1 boards updated\n");
}

}  // namespace
}  // namespace brevant::cli

namespace brevant::cli {
namespace {

TEST(GangView, TheSummaryCarriesEachBoardsSerialNumber) {
  const auto board = [](const char* port, const char* text, int exitCode, const char* result,
                        const char* message, std::optional<std::uint64_t> serial) {
    BoardView b;
    b.port = port;
    b.executeText = text;
    b.finished = true;
    b.exitCode = exitCode;
    b.result = result;
    b.message = message;
    b.serial = serial;
    return b;
  };
  const BoardView ok = board("ttyUSB0", "APP-2.1", 0, "ok", "", 1041);
  const BoardView failed =
      board("ttyUSB1", "APP-2.1", 7, "write", "the device refused block 3", 1042);
  // Has no serial number while the others do, so its cell shows "-".
  const BoardView wrong = board("ttyUSB2", "BOOT", 9, "device", "", std::nullopt);
  const std::string table = SummaryTable({ok, failed, wrong});
  // The newline in the searched text proves that SERIAL is the last column. The 12-character
  // heading sets the column before it, so "APP-2.1" is followed by seven spaces.
  EXPECT_NE(table.find("EXECUTE TEXT  SERIAL\n"), std::string::npos) << table;
  EXPECT_NE(table.find("APP-2.1       1041\n"), std::string::npos) << table;
  EXPECT_NE(table.find("BOOT          -\n"), std::string::npos) << table;
  EXPECT_NE(table.find("ttyUSB1: write, exit 7 (serial 1042): the device refused"),
            std::string::npos)
      << table;
  // Without serial numbers, no column.
  EXPECT_EQ(SummaryTable({wrong}).find("SERIAL"), std::string::npos);
}

}  // namespace
}  // namespace brevant::cli
