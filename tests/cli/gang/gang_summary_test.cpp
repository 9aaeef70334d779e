/*
 * Checks how the state of each board in a gang becomes text: the result, tone, cause and totals of
 * the live view, and the closing summary table. All tests but the one on serial numbers start from
 * ThreeBoards, a finished, a writing and a failed board, and change their own copy to get long
 * ports, a long reason or a single board. The views are filled in by hand, so no device or process
 * takes part.
 */
#include "cli/gang/gang_summary.h"

#include <gtest/gtest.h>

#include "cli/terminal/text_columns.h"

namespace brevant::cli {
namespace {

// The order matters, since the tests reach the boards by index. Sizes and times are chosen for
// rates that are easy to check: 64 KiB in 5.8125 s shows as 11.0 KiB/s, 32 KiB in 4 s as 8.0 and
// 0.5 KiB in 0.25 s as 2.0.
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

TEST(GangView, EachBoardsLineSaysItsStateInGangsWords) {
  const auto boards = ThreeBoards();
  const DisplayPort ok = GangDisplayPort(boards[0]);
  EXPECT_EQ(ok.result, "ok  65536 B in 5.8 s  11.0 KiB/s");
  EXPECT_EQ(ok.tone, Tone::kGood);
  const DisplayPort writing = GangDisplayPort(boards[1]);
  // A board under way has no result text yet; its writing flag and byte count carry its state
  // instead.
  EXPECT_TRUE(writing.result.empty());
  EXPECT_TRUE(writing.writing);
  EXPECT_EQ(writing.bytes, 32768u);
  const DisplayPort failed = GangDisplayPort(boards[2]);
  EXPECT_EQ(failed.result, "FAILED (write, exit 7)");
  EXPECT_EQ(failed.tone, Tone::kBad);
  EXPECT_EQ(failed.cause, "the device refused block 2");
  const auto totals = GangTotals(boards);
  ASSERT_EQ(totals.size(), 3u);
  EXPECT_EQ(totals[0].text + " " + totals[1].text + " " + totals[2].text,
            "ok 1 failed 1 under way 1");
}

// The port is 62 characters and the execute text 16. With the 46 columns between their starts, as
// spaced in the exact table below, an unshortened row would take 62 + 46 + 16 = 124, so even the
// widest case, 119, has to give something up.
TEST(GangView, TheSummaryFitsTheTerminalsWidth) {
  auto boards = ThreeBoards();
  boards[1].port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  boards[1].executeText = "BOARD-C 2.7 rev\xC3\xA9";  // 16 characters, one of them two bytes
  boards[2].message = std::string(150, 'x');
  for (const std::size_t columns : {119u, 79u, 62u}) {
    SCOPED_TRACE(columns);
    std::string failures;  // the lines after "failed:", without their indent
    bool after = false;
    for (std::string rest = SummaryTable(boards, columns); !rest.empty();) {
      const std::string line = rest.substr(0, rest.find('\n'));
      rest.erase(0, line.size() + 1);
      // Counted in columns, not bytes, because the two-byte character takes one column.
      EXPECT_LE(Columns(line), columns) << line;
      // Joining the lines without their indent undoes the wrapping, so one search finds the whole
      // reason at any width. The space after "exit 7:" is lost at the line break, which is why the
      // expected text has none. Empty lines are skipped because substr would throw on the npos
      // found there.
      if (after && !line.empty()) failures += line.substr(line.find_first_not_of(' '));
      after = after || line.ends_with("failed:");
    }
    // The reason goes on over lines, whole.
    EXPECT_NE(failures.find("/dev/pts/5: write, exit 7:" + std::string(150, 'x')),
              std::string::npos)
        << failures;
  }
}

// A board that never finished counts as not updated: it is listed under "failed:" although its
// exit code is still 0. The port column is as wide as the longest port, here 24 characters.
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
  // With only the good board left, the port column narrows to 10 characters and the closing line
  // drops "failed:".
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
  const BoardView wrong = board("ttyUSB2", "BOOT", 9, "device", "", std::nullopt);
  // One board with a serial number is enough to bring the column in; a board without one shows "-"
  // there. In the failure list the number stands between the exit code and the reason.
  const std::string table = SummaryTable({ok, failed, wrong});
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
