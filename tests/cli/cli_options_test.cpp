#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/exit_codes.h"
#include "cli/json_text.h"

namespace brevant::cli {
namespace {

// Only accept or refuse is compared here; the reasons for a refusal are pinned by the tests
// further down. Rows work as near pairs: flash with a port and a file passes, and the same line
// without the port fails. A request for help or the version counts as accepted, even where the
// command's port and file are absent.
TEST(CliOptions, ParsesCommandsAndRefusesBadUsage) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{"list"}, true},
      {{"list", "--json"}, true},
      {{"list", "x.bin"}, false},
      {{"info", "a.hex"}, true},
      {{"info"}, false},
      {{"flash", "--port", "ttyUSB0", "a.bin"}, true},
      {{"flash", "a.bin"}, false},
      {{"flash", "--port"}, false},
      {{"flash", "--port", "p", "a.bin", "b.bin"}, false},
      {{"flash", "--port", "p", "--read-interval", "x", "a.bin"}, false},
      {{"flash", "--port", "p", "--connect-timeout", "-5", "a.bin"}, false},
      {{"flash", "--port", "p", "--frobnicate", "a.bin"}, false},
      {{"info", "--quiet", "a.bin"}, false},
      {{"erase"}, false},
      {{}, false},
      {{"flash", "-p", "ttyUSB0", "-q", "-v", "a.bin"}, true},
      {{"flash", "--port=ttyUSB0", "--connect-timeout=900", "a.bin"}, true},
      {{"leave-dfu", "-p", "ttyUSB0"}, true},
      {{"leave-dfu"}, false},
      {{"leave-dfu", "-p", "p", "a.bin"}, false},
      {{"--version"}, true},
      {{"flash", "--help"}, true},
  };
  for (const auto& c : cases) {
    // The argument list is printed on failure because the rows have no names of their own.
    EXPECT_EQ(ParseCliOptions(c.args).options.has_value(), c.ok)
        << ::testing::PrintToString(c.args);
  }
}

TEST(CliOptions, FlashOptionsTakeTheirValues) {
  const auto r = ParseCliOptions({"flash", "--json", "--quiet", "--verbose", "--read-interval",
                                  "20", "--connect-timeout", "900", "--stay-in-dfu", "--port",
                                  "/dev/ttyACM0", "fw.hex"});
  ASSERT_TRUE(r.options);
  const auto& o = *r.options;
  EXPECT_EQ(o.command, Command::Flash);
  EXPECT_TRUE(o.json && o.quiet && o.verbose && o.stayInDfu);
  EXPECT_EQ(o.readIntervalMs, 20);
  EXPECT_EQ(o.connectTimeoutMs, 900);
  EXPECT_EQ(o.port, "/dev/ttyACM0");
  EXPECT_EQ(o.file, "fw.hex");
  const auto d = ParseCliOptions({"flash", "--port", "p", "f"});
  EXPECT_EQ(d.options->readIntervalMs, 0);
  EXPECT_EQ(d.options->connectTimeoutMs, 5000);
}

TEST(CliOptions, HelpIsPerCommandAndUsageErrorsAreOneLine) {
  const auto help = ParseCliOptions({"leave-dfu", "--help"});
  ASSERT_TRUE(help.options);
  EXPECT_EQ(help.options->command, Command::Help);
  EXPECT_NE(help.options->helpText.find("brevant-cli leave-dfu"), std::string::npos)
      << help.options->helpText;
  EXPECT_EQ(help.options->helpText.find("--stay-in-dfu"), std::string::npos);
  EXPECT_EQ(ParseCliOptions({"--version"}).options->command, Command::Version);
  const auto bad = ParseCliOptions({"flash", "-p", "p", "--frobnicate", "a.bin"});
  ASSERT_FALSE(bad.options);
  EXPECT_EQ(bad.error.find('\n'), std::string::npos);
  const std::string text = UsageErrorText(bad);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("brevant-cli flash --help"), std::string::npos) << text;
  EXPECT_NE(UsageErrorText(ParseCliOptions({"bogus"})).find("unknown command 'bogus'"),
            std::string::npos);
}

TEST(CliOptions, ResultNamesAndJsonStrings) {
  EXPECT_STREQ(ResultName(EXIT_OK), "ok");
  EXPECT_STREQ(ResultName(EXIT_TIMEOUT), "timeout");
  // A code without a name of its own falls back to "error".
  EXPECT_STREQ(ResultName(99), "error");
  EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
}  // namespace brevant::cli
