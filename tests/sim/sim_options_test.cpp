/*
 * Checks how the command line becomes simulator options: the defaults, each option with a value
 * different from its default, and the inputs that must be refused. The parser reports through its
 * result, with ok and either the options or an error text.
 */
#include "sim_options.h"

#include <gtest/gtest.h>

namespace brevant::sim {
namespace {

ParsedOptions Parse(std::vector<std::string_view> args) {
  return ParseSimOptions(args);
}

TEST(SimOptions, DefaultsAndEveryOption) {
  const ParsedOptions none = Parse({});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.options.baud, 115200u);
  EXPECT_EQ(none.options.device.order, ReplyOrder::kExecFirst);
  EXPECT_EQ(none.options.device.execText, "SIM-1.0");
  EXPECT_EQ(none.options.device.eraseMs, 20u);
  EXPECT_EQ(none.options.device.writeMs, 1u);
  EXPECT_FALSE(none.options.device.sysMode);

  // Values are given both as the next argument and after an equals sign, so the two forms are
  // tested side by side.
  const ParsedOptions all = Parse({"--link",
                                   "/tmp/p",
                                   "--order",
                                   "dfu-first",
                                   "--baud=0",
                                   "--erase-ms",
                                   "5",
                                   "--write-ms",
                                   "0x10",
                                   "--fail-erase",
                                   "--fail-write-at",
                                   "3",
                                   "--drop-reply-at=4",
                                   "--corrupt-reply-at",
                                   "5",
                                   "--silent",
                                   "--sysmode",
                                   "0xF1",
                                   "--noise",
                                   "--exec-text",
                                   "X",
                                   "--once",
                                   "--report",
                                   "r.json",
                                   "--dump",
                                   "d.bin",
                                   "--verbose"});
  // Stops here on failure and prints the parser's message, since the checks below would mean
  // nothing without parsed options.
  ASSERT_TRUE(all.ok) << all.error;
  const SimOptions& o = all.options;
  EXPECT_EQ(o.linkPath, "/tmp/p");
  EXPECT_EQ(o.reportPath, "r.json");
  EXPECT_EQ(o.dumpPath, "d.bin");
  // Zero is a valid rate that turns pacing off, and must not be replaced by the default.
  EXPECT_EQ(o.baud, 0u);
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.device.order, ReplyOrder::kDfuFirst);
  EXPECT_EQ(o.device.eraseMs, 5u);
  // Numbers may be hexadecimal: 0x10 is 16.
  EXPECT_EQ(o.device.writeMs, 16u);
  EXPECT_TRUE(o.device.failErase);
  EXPECT_EQ(o.device.failWriteAt, 3u);
  EXPECT_EQ(o.device.dropReplyAt, 4u);
  EXPECT_EQ(o.device.corruptReplyAt, 5u);
  EXPECT_TRUE(o.device.silent);
  EXPECT_EQ(o.device.sysMode, 0xF1);
  EXPECT_TRUE(o.device.noise);
  EXPECT_EQ(o.device.execText, "X");
  EXPECT_TRUE(o.device.once);
}

TEST(SimOptions, RejectsWhatItCannotUse) {
  // The cases cover an unknown word, a number one past a byte's 255, a missing value, a negative
  // number, trailing characters, a value on a plain switch, an empty path, an unknown option and a
  // stray argument.
  const std::vector<std::vector<std::string_view>> bad = {
      {"--order", "sideways"},
      {"--sysmode", "256"},
      {"--baud"},
      {"--baud", "-1"},
      {"--erase-ms", "1x"},
      {"--silent=1"},
      {"--fail-write-at"},
      {"--report", ""},
      {"--bogus"},
      {"extra"},
  };
  for (const auto& args : bad) {
    const ParsedOptions p = Parse(args);
    // Every case has at least one argument, so args[0] exists and names the failing case.
    EXPECT_FALSE(p.ok) << args[0];
    EXPECT_FALSE(p.error.empty()) << args[0];
  }
}

}  // namespace
}  // namespace brevant::sim
