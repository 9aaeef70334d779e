// What several boards look like on an 80-column terminal, for `flash` on
// several ports and for `station`, read through a small terminal model: no
// row wider than the screen (nothing wraps), no stacked copies after many
// redraws, a failure's cause whole, results that stay, the bell on a
// failure, NO_COLOR, and the device's text escaped.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_terminal.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

std::string Image(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) ^ (i >> 8));
  return s;
}

// The "message" of the log's line with `"result":"write"`.
std::string LoggedMessage(const std::filesystem::path& log) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"result\":\"write\"") == std::string::npos) continue;
    const std::string key = "\"message\":\"";
    const std::size_t from = line.find(key) + key.size();
    return line.substr(from, line.find('"', from) - from);
  }
  return {};
}

// The rows after the first that holds `marker`, indented, without their
// indent and joined with single spaces: a cause's own lines.
std::string IndentedRowsAfter(const std::vector<std::string>& rows, const std::string& marker) {
  std::size_t i = 0;
  while (i < rows.size() && rows[i].find(marker) == std::string::npos) ++i;
  std::string text;
  for (++i; i < rows.size() && rows[i].starts_with("    "); ++i) {
    text += (text.empty() ? "" : " ") + rows[i].substr(rows[i].find_first_not_of(' '));
  }
  return text;
}

// A symbolic link at a short path beside the system's temporary files,
// removed when the object goes.
class ShortLink {
 public:
  ShortLink(const std::string& target, const std::string& tag)
      : path_((std::filesystem::temp_directory_path() / ("bv" + std::to_string(getpid()) + tag))
                  .string()) {
    std::filesystem::remove(path_);
    std::filesystem::create_symlink(target, path_);
  }
  ~ShortLink() { Remove(); }
  ShortLink(const ShortLink&) = delete;
  ShortLink& operator=(const ShortLink&) = delete;
  void Remove() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string AllRows(const testing::TerminalModel& screen) {
  std::string all;
  for (const std::string& row : screen.Rows()) all += row + "\n";
  return all;
}

TEST(CliScreen, SeveralBoardsFitEightyColumnsWithoutStackedCopies) {
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(8192));  // 32 blocks
  const auto log = dir.Path() / "boards.jsonl";
  simtest::SimProcess sims[3];
  const std::vector<std::vector<std::string>> extra = {
      {"--exec-text", "APP\x1b[2J"}, {"--fail-write-at", "20"}, {}};
  std::vector<std::string> args = {"flash", "--log", log.string()};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> simArgs = {"--baud", "0", "--write-ms", "15"};
    simArgs.insert(simArgs.end(), extra[i].begin(), extra[i].end());
    ASSERT_TRUE(sims[i].Start(simArgs));
    const auto link =
        dir.Path() / ("usb-FTDI_FT232R_USB_UART_A50285B" + std::to_string(i) + "-if00-port0");
    std::filesystem::create_symlink(sims[i].PortPath(), link);
    args.insert(args.end(), {"-p", link.string()});
  }
  args.push_back(fw.string());
  test::TerminalRun run(args, 80);
  EXPECT_EQ(run.Wait(), 7) << run.Drawn();
  const testing::TerminalModel& screen = run.Screen();
  const std::string rows = AllRows(screen);
  EXPECT_EQ(screen.Wraps(), 0u) << rows;
  // Redrawn many times, drawn once: one totals line, the last.
  EXPECT_NE(run.Drawn().find("\x1b[4A"), std::string::npos) << "never redrawn in place";
  EXPECT_EQ(screen.RowsWith("under way"), 0u) << rows;
  EXPECT_EQ(screen.RowsWith("ok 2  failed 1"), 1u) << rows;
  EXPECT_EQ(screen.RowsWith("FAILED (write, exit 7)"), 1u) << rows;
  EXPECT_EQ(screen.RowsWith("ok  8192 B in"), 2u) << rows;
  // The cause, whole, on its own lines under the failed board.
  const std::string message = LoggedMessage(log);
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(IndentedRowsAfter(screen.Rows(), "FAILED (write, exit 7)"), message) << rows;
  // The device's text is shown escaped, and never acts.
  EXPECT_EQ(run.Drawn().find("\x1b[2J"), std::string::npos);
  EXPECT_NE(rows.find("APP\\x1b[2J"), std::string::npos) << rows;
}

// A station with a good and a bad board: the failure rings once, is red
// unless NO_COLOR says otherwise, stays on screen when the board is pulled,
// and the display is one copy however often it was redrawn.
TEST(CliScreen, AStationsResultsStayAndFitEightyColumns) {
  struct Case {
    const char* noColour;  // NO_COLOR's value; nullptr: not set
    bool colour;
  };
  const Case cases[] = {{nullptr, true}, {"1", false}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noColour ? std::string("NO_COLOR=") + c.noColour : "no NO_COLOR");
    testing::ScratchDir dir;
    const auto fw = dir.Write("fw.bin", Image(8192));
    const auto log = dir.Path() / "boards.jsonl";
    simtest::SimProcess goodSim;
    simtest::SimProcess badSim;
    ASSERT_TRUE(goodSim.Start({"--baud", "0", "--write-ms", "15"}));
    ASSERT_TRUE(badSim.Start({"--baud", "0", "--write-ms", "15", "--fail-write-at", "20"}));
    // Short port names: at 80 columns there is room for everything, the note
    // of a pulled board too.
    ShortLink good(goodSim.PortPath(), "-1");
    ShortLink bad(badSim.PortPath(), "-2");
    test::TerminalRun run(
        {"station", "-p", good.Path(), "-p", bad.Path(), "--log", log.string(), fw.string()}, 80,
        {c.noColour ? std::string("NO_COLOR=") + c.noColour : "-NO_COLOR"});
    ASSERT_TRUE(run.WaitFor("set the board aside")) << run.Drawn();
    ASSERT_TRUE(run.WaitFor("remove the board")) << run.Drawn();
    // The failed board is pulled: its result stays until the next board.
    bad.Remove();
    ASSERT_TRUE(run.WaitFor("(gone)")) << run.Drawn();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 7) << run.Drawn();
    const testing::TerminalModel& screen = run.Screen();
    const std::string rows = AllRows(screen);
    EXPECT_EQ(screen.Wraps(), 0u) << rows;
    EXPECT_EQ(screen.RowsWith("ok 1  failed 1"), 1u) << rows;
    EXPECT_EQ(screen.RowsWith("remove the board"), 1u) << rows;
    EXPECT_EQ(screen.RowsWith("FAILED #"), 1u) << rows;
    EXPECT_EQ(screen.RowsWith("\u2014 set the board aside  (gone)"), 1u) << rows;
    EXPECT_EQ(screen.RowsWith("waiting for a board"), 0u) << rows;
    EXPECT_EQ(screen.Bells(), 1u);
    EXPECT_EQ(IndentedRowsAfter(screen.Rows(), "FAILED #"), "write, exit 7: " + LoggedMessage(log))
        << rows;
    EXPECT_EQ(run.Drawn().find("\x1b[31m") != std::string::npos, c.colour);
    EXPECT_EQ(run.Drawn().find("\x1b[32m") != std::string::npos, c.colour);
  }
}

// --progress on one board and on several, on a terminal and through a pipe
// (as a lab's log keeps it): the bar is redrawn in place, lines are one per
// 10 % step, rising, each short; none shows no progress but the outcome.
TEST(CliScreen, ProgressIsTheBarLinesOrNoneAsAsked) {
  enum class Shown { kBar, kLines, kNone };
  struct Case {
    const char* progress;  // nullptr: not given (auto)
    bool terminal;
    int boards;
    Shown shown;
  } cases[] = {
      {nullptr, true, 1, Shown::kBar},   {nullptr, false, 1, Shown::kLines},
      {"lines", true, 1, Shown::kLines}, {"bar", false, 1, Shown::kBar},
      {"none", true, 1, Shown::kNone},   {"none", false, 1, Shown::kNone},
      {"lines", true, 2, Shown::kLines}, {"bar", false, 2, Shown::kBar},
      {"none", true, 2, Shown::kNone},
  };
  testing::ScratchDir dir;
  const auto fw = dir.Write("fw.bin", Image(8192));  // 32 blocks
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.progress ? c.progress : "auto") +
                 (c.terminal ? " on a terminal, " : " through a pipe, ") +
                 std::to_string(c.boards) + " board(s)");
    simtest::SimProcess sims[2];
    std::vector<std::string> args = {"flash"};
    if (c.progress) args.insert(args.end(), {"--progress", c.progress});
    for (int i = 0; i < c.boards; ++i) {
      // Slow enough for several progress events (they come at most every 100 ms).
      ASSERT_TRUE(sims[i].Start({"--baud", "0", "--write-ms", "20"}));
      args.insert(args.end(), {"-p", sims[i].PortPath()});
    }
    args.push_back(fw.string());
    std::string drawn;
    if (c.terminal) {
      test::TerminalRun run(args, 80);
      ASSERT_EQ(run.Wait(), 0) << run.Drawn();
      drawn = run.Drawn();
    } else {
      const auto run = test::RunCli(args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      drawn = run.out;
    }
    // The 10 % lines: "written N/8192 bytes (P %)", P rising.
    std::vector<int> percents;
    std::size_t longest = 0;
    std::size_t from = 0;
    while (from < drawn.size()) {
      const std::size_t end = std::min(drawn.find('\n', from), drawn.size());
      const std::string line = drawn.substr(from, end - from);
      longest = std::max(longest, line.size());
      if (const auto at = line.find("/8192 bytes ("); at != std::string::npos) {
        percents.push_back(std::stoi(line.substr(at + 13)));
      }
      from = end + 1;
    }
    const bool redrawn = c.boards == 1 ? drawn.find("\r[") != std::string::npos
                                       : drawn.find("A\r\x1b[2K") != std::string::npos;
    EXPECT_EQ(redrawn, c.shown == Shown::kBar) << drawn;
    if (c.shown == Shown::kLines) {
      EXPECT_GE(percents.size(), 2u * c.boards) << drawn;
      EXPECT_LE(percents.size(), 10u * c.boards) << drawn;
      if (c.boards == 1) {
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << drawn;
      }
      EXPECT_LE(longest, 1000u) << drawn;
    } else {
      EXPECT_TRUE(percents.empty()) << drawn;
    }
    if (c.shown == Shown::kNone) {
      EXPECT_EQ(drawn.find("\x1b["), std::string::npos) << drawn;
      EXPECT_LE(longest, 1000u) << drawn;
    }
    // Whatever is shown of the progress, the outcome is.
    EXPECT_NE(drawn.find(c.boards == 1 ? "Written 8192 bytes" : "ok"), std::string::npos) << drawn;
  }
}

}  // namespace
}  // namespace brevant
