// brevant-cli's help and version as a person meets them: the program runs as
// a process, and every command's --help must name each value for what it is
// (--wait SECONDS, never a parser's FLOAT or TEXT) and fit an 80-column
// terminal.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace brevant::test {
namespace {

// The words a command-line parser prints for a value that has no name of its
// own, or for its checks.
const std::regex kParserWords(
    R"(\b(TEXT|FLOAT|INT|UINT|REQUIRED|NUMBER|NONNEGATIVE|POSITIVE|BOOLEAN|ENUM|SUBCOMMANDS?)\b)");

TEST(CliHelp, EveryCommandNamesItsValuesAndFitsEightyColumns) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // the start of lines the help must have
  } cases[] = {
      {{"--help"}, {"Usage: brevant-cli [OPTIONS] [COMMAND]", "  -V,--version ", "  leave-dfu "}},
      {{"-h"}, {"  -h,--help "}},
      {{"list", "--help"}, {"  --json "}},
      {{"info", "--help"}, {"Usage: brevant-cli info [OPTIONS] FILE", "  FILE "}},
      {{"flash", "--help"},
       {"  FILE ", "  -p,--port PORT ", "  --connect-timeout MS ", "  --wait SECONDS ",
        "  --read-interval MS ", "  --log FILE ", "  --expect PATTERN ", "  --stamp ADDRESS:FORMAT",
        "  --serial-file PATH "}},
      {{"station", "--help"},
       {"  FILE ", "  -p,--port PORT ", "  --connect-timeout MS ", "  --log FILE ",
        "  --stamp ADDRESS:FORMAT", "  --serial-file PATH "}},
      {{"leave-dfu", "--help"}, {"  -p,--port PORT ", "  --connect-timeout MS "}},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    const CliRun run = RunCli(c.args);
    ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
    EXPECT_EQ(run.err, "") << name;
    std::istringstream text(run.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), 5u) << name << ":\n" << run.out;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 80u) << name << ", a line too wide:\n" << line;
      EXPECT_FALSE(std::regex_search(line, kParserWords)) << name << ", a parser's word:\n" << line;
    }
    for (const std::string& start : c.lines) {
      bool found = false;
      for (const std::string& line : lines) found = found || line.rfind(start, 0) == 0;
      EXPECT_TRUE(found) << name << " has no line starting '" << start << "':\n" << run.out;
    }
  }
}

TEST(CliHelp, DashCapitalVIsTheVersion) {
  const CliRun longForm = RunCli({"--version"});
  const CliRun shortForm = RunCli({"-V"});
  ASSERT_EQ(longForm.exitCode, 0) << longForm.err;
  EXPECT_EQ(longForm.out.rfind("brevant-cli ", 0), 0u) << longForm.out;
  EXPECT_EQ(shortForm.exitCode, 0) << shortForm.err;
  EXPECT_EQ(shortForm.out, longForm.out);
  EXPECT_EQ(shortForm.err, "");
}

}  // namespace
}  // namespace brevant::test
