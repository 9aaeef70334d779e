// The display of several boards: fitted to the terminal's width without
// losing a cause, and redrawn in place.

#include "cli/terminal/board_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/terminal/text_columns.h"
#include "support/terminal_model.h"

namespace brevant::cli {
namespace {

// At 137 columns it is wider than each width in the table of cases below, so it has to be wrapped
// in all of them.
const std::string kCause =
    "write, exit 7: the device refused block 3 (bytes 768 to 1023); the board's firmware is "
    "incomplete: flash it again when the fault is found";
const std::string kFailed = "FAILED #58 serial 1115 \u2014 set the board aside";

// The tests reach into this by position: ports[1] is the failed board, ports[2] the one being
// written and ports[3] the waiting one, so a new port must not go between them.
BoardDisplay Line() {
  BoardDisplay d;
  // The number beside a text is its rank: when the line is too narrow, the highest goes first. All
  // six need 110 columns; at 79 rank 5 goes, which leaves 69, and at 39 ranks 3 to 5 go, which
  // leaves 32.
  d.totals = {{"ok 12", 0},
              {"failed 1", 0},
              {"first pass 92 %", 2},
              {"96 ok boards/h", 3},
              {"0:08:07 since start", 4},
              {"[N]: next board on port N when it stays", 5}};
  DisplayPort ok;
  ok.key = 1;
  ok.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  ok.executeText = "APP-2.1";
  ok.result = "ok #57 serial 1114 \u2014 remove the board";
  ok.tone = Tone::kGood;
  ok.note = "(gone)";
  DisplayPort failed;
  failed.key = 2;
  failed.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0";
  failed.executeText = "APP-2.1";
  failed.result = kFailed;
  failed.tone = Tone::kBad;
  failed.cause = kCause;
  DisplayPort writing;
  writing.key = 3;
  writing.port = "rfc2217://rack7:2217";
  writing.executeText = "APP-2.1";
  writing.attempt = 2;
  writing.writing = true;
  // Half of the image in 2.5 s: 20480 / 2.5 = 8192 B/s, shown as 8.0 KiB/s, and the other half
  // takes 2.5 s more, shown as 0:03.
  writing.bytes = 20480;
  writing.total = 40960;
  writing.seconds = 2.5;
  DisplayPort waiting;
  waiting.key = 4;
  waiting.port = "/dev/ttyUSB3";
  waiting.step = "waiting for a board";
  d.ports = {ok, failed, writing, waiting};
  return d;
}

std::string Trimmed(const std::string& line) {
  const std::size_t from = line.find_first_not_of(' ');
  return from == std::string::npos ? "" : line.substr(from);
}

// The lines from `first` on that are indented (a result's or a cause's own
// lines), joined with single spaces.
std::string IndentedAfter(const std::vector<std::string>& lines, std::size_t first) {
  std::string text;
  // Four spaces mark a board's own lines, so the next "[" line ends the text. Wrapping breaks at
  // spaces, so joining with one space gives back the unwrapped text to compare.
  for (std::size_t i = first; i < lines.size() && lines[i].starts_with("    "); ++i) {
    text += (text.empty() ? "" : " ") + Trimmed(lines[i]);
  }
  return text;
}

TEST(BoardDisplay, FitsEachWidthDroppingTheLeastImportantAndNeverCutsACause) {
  struct Case {
    std::size_t columns;  // what the front end passes: one less than the terminal has
    const char* totals;
    bool executeShown;
    bool resultBesideThePort;
  };
  const Case cases[] = {
      {119,
       "ok 12  failed 1  first pass 92 %  96 ok boards/h  0:08:07 since start  [N]: next board "
       "on port N when it stays",
       true, true},
      {79, "ok 12  failed 1  first pass 92 %  96 ok boards/h  0:08:07 since start", true, true},
      {39, "ok 12  failed 1  first pass 92 %", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::vector<std::string> lines = DisplayLines(Line(), c.columns, false);
    // Columns and not size(): the dash and the ellipsis take three bytes each but one column.
    for (const std::string& line : lines) EXPECT_LE(Columns(line), c.columns) << line;
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], c.totals);
    EXPECT_TRUE(lines[1].starts_with("[1] \u2026")) << lines[1];  // by-id names keep their end
    // The failed board: its result, then its cause on lines of its own, whole.
    std::size_t failedLine = 2;
    while (failedLine < lines.size() && !lines[failedLine].starts_with("[2]")) ++failedLine;
    ASSERT_LT(failedLine, lines.size());
    EXPECT_NE(lines[failedLine].find("J-if00-port0"), std::string::npos) << lines[failedLine];
    if (c.resultBesideThePort) {
      EXPECT_TRUE(lines[failedLine].ends_with(kFailed)) << lines[failedLine];
      EXPECT_EQ(IndentedAfter(lines, failedLine + 1), kCause);
    } else {
      EXPECT_EQ(IndentedAfter(lines, failedLine + 1), kFailed + " " + kCause);
    }
    EXPECT_EQ(lines[failedLine].find("APP-2.1") != std::string::npos, c.executeShown);
    // The retried board says its attempt and its share.
    const std::string& writing = lines[lines.size() - 2];
    EXPECT_TRUE(writing.starts_with("[3]")) << writing;
    EXPECT_NE(writing.find("attempt 2"), std::string::npos) << writing;
    EXPECT_NE(writing.find("50%"), std::string::npos) << writing;
  }
}

TEST(BoardDisplay, At80ColumnsEachBoardHasItsLine) {
  BoardDisplay d = Line();
  d.alert =
      "records failed: /srv/line/boards.jsonl: No space left on device \u2014 end the "
      "station";
  // Names share one width of 20, so the columns line up and long names lose their start. The
  // failed board's line is exactly 79 wide. The first board's takes 72, and its "  (gone)" would
  // make 80, so the note is dropped. The alert would be 81 wide, so its last word goes to a line
  // indented by two.
  EXPECT_EQ(
      DisplayLines(d, 79, false),
      (std::vector<std::string>{
          "records failed: /srv/line/boards.jsonl: No space left on device \u2014 end the",
          "  station",
          "ok 12  failed 1  first pass 92 %  96 ok boards/h  0:08:07 since start",
          "[1] \u2026A50285BI-if00-port0  APP-2.1  ok #57 serial 1114 \u2014 remove the board",
          "[2] \u2026A50285BJ-if00-port0  APP-2.1  " + kFailed,
          "    write, exit 7: the device refused block 3 (bytes 768 to 1023); the board's",
          "    firmware is incomplete: flash it again when the fault is found",
          "[3] rfc2217://rack7:2217  APP-2.1  attempt 2  [##...] 50%  8.0 KiB/s  0:03 left",
          "[4] /dev/ttyUSB3          -        waiting for a board",
      }));
  // With room, the note after a result.
  EXPECT_TRUE(DisplayLines(d, 200, false)[2].ends_with("remove the board  (gone)"));
}

TEST(BoardDisplay, ColourOnlyWhereAskedAndTheDevicesTextEscaped) {
  BoardDisplay d = Line();
  d.alert = "records failed: disk full \u2014 end the station";
  // Sent raw, these would retitle the terminal's window and clear its screen.
  d.ports[3].executeText = "EVIL\x1b]0;owned\x07";
  d.ports[3].step = "Device: EVIL\x1b[2J";
  const auto coloured = DisplayLines(d, 119, true);
  EXPECT_EQ(coloured[0], "\x1b[31mrecords failed: disk full \u2014 end the station\x1b[0m");
  // An alert that passes by itself (a records store away) is not red.
  BoardDisplay passing = d;
  passing.alertTone = Tone::kPlain;
  EXPECT_EQ(DisplayLines(passing, 119, true)[0],
            "records failed: disk full \u2014 end the station");
  EXPECT_TRUE(
      coloured[2].ends_with("\x1b[32mok #57 serial 1114 \u2014 remove the board\x1b[0m  (gone)"))
      << coloured[2];
  EXPECT_TRUE(coloured[3].ends_with("\x1b[31m" + kFailed + "\x1b[0m")) << coloured[3];
  EXPECT_EQ(coloured[4].find('\x1b'), std::string::npos) << "the cause stays plain";
  // Without colour the display has no escape of its own to draw, so one found here would come from
  // the device's text.
  for (const std::string& line : DisplayLines(d, 119, false)) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
  }
  // The cut goes by the escaped text: an escape byte counts as the four characters of \x1b, and
  // the whole ends with an ellipsis at 16 columns.
  EXPECT_TRUE(coloured.back().ends_with("EVIL\\x1b]0;owne\u2026  Device: EVIL\\x1b[2J"))
      << coloured.back();
}

// Redrawn many times, with lines coming and going (a cause appears, an alert
// goes), the terminal shows one copy of the display and nothing wraps.
TEST(BoardDisplay, RedrawsInPlaceWithoutStackedCopies) {
  // Each line is cleared before it is drawn, and the last escape clears what is below. The second
  // argument is the number of lines now on screen: 2 moves the cursor up two, and the old second
  // line then falls to the final clear.
  EXPECT_EQ(RedrawLines({"a", "b"}, 0), "\r\x1b[2Ka\n\r\x1b[2Kb\n\x1b[J");
  EXPECT_EQ(RedrawLines({"a"}, 2), "\x1b[2A\r\x1b[2Ka\n\x1b[J");
  testing::TerminalModel screen(80, 24);
  screen.Feed("$ brevant-cli station ...\r\n");
  std::size_t shown = 0;
  std::vector<std::string> last;
  for (int i = 0; i < 300; ++i) {
    BoardDisplay d = Line();
    if (i % 3 == 0) d.ports[1].cause.clear();
    // The run of x has no space to break at and grows to 294, so it must be split inside the word.
    // The last round, 299, divides by neither 3 nor 7: it ends with a cause and no alert.
    if (i % 7 == 0) d.alert = "records failed: " + std::string(static_cast<std::size_t>(i), 'x');
    d.ports[2].bytes = static_cast<std::uint32_t>(i * 100);
    last = DisplayLines(d, 79, true);
    screen.Feed(RedrawLines(last, shown));
    // The next redraw moves up by this many lines; a wrong count would leave copies or overwrite
    // the command line above.
    shown = last.size();
  }
  EXPECT_EQ(screen.Wraps(), 0u);
  std::vector<std::string> expected{"$ brevant-cli station ..."};
  for (const std::string& line : last) {
    std::string plain;  // without its colours
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\x1b') {
        // Leaves i on the closing m, which the loop's ++i then steps over.
        i = line.find('m', i);
        continue;
      }
      plain += line[i];
    }
    expected.push_back(plain);
  }
  EXPECT_EQ(screen.Rows(), expected);
}

}  // namespace
}  // namespace brevant::cli
