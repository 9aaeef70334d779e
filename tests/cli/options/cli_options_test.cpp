/*
 * Checks how command lines are parsed, without starting the program. ParseCliOptions gives a
 * ParseResult with either options, a variant holding one alternative per command or request, or an
 * error, which UsageErrorText turns into what the user reads. Most tests are tables of argument
 * lists with the expected outcome; Flash and HelpOf unpack the variant for the others. The last
 * test covers the result names and JSON strings used for output.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cli/output/json_text.h"
#include "records/records_store.h"
#include "update/exit_codes.h"

namespace brevant::cli {
namespace {

// The flash options of a parse that gave them (else a failed test).
const FlashOptions& Flash(const ParseResult& r) {
  // Static, because the function returns a reference: a local object would be gone by the time the
  // caller reads it. It is what a caller gets after a failed check, so the test goes on with
  // default values instead of crashing.
  static const FlashOptions kNone;
  EXPECT_TRUE(r.options && std::holds_alternative<FlashOptions>(*r.options)) << r.error;
  // The condition is tested again because EXPECT_TRUE does not stop the function, and std::get
  // would throw on the wrong alternative. The reference points into r, so the ParseResult must
  // outlive it; callers keep it in a named variable.
  return r.options && std::holds_alternative<FlashOptions>(*r.options)
             ? std::get<FlashOptions>(*r.options)
             : kNone;
}

// The help a parse gave (else a failed test).
std::string HelpOf(const ParseResult& r) {
  // EXPECT and not ASSERT, since GoogleTest's fatal checks can only be used in functions returning
  // void.
  EXPECT_TRUE(r.options && std::holds_alternative<HelpRequest>(*r.options)) << r.error;
  // Returned by value, so it may be called on a temporary ParseResult, as the per-command help
  // test does.
  return r.options && std::holds_alternative<HelpRequest>(*r.options)
             ? std::get<HelpRequest>(*r.options).text
             : std::string();
}

// Looks only at whether a line is accepted; the wording of errors is checked further down. The row
// with no arguments is the program run bare, which counts as bad usage, while asking for help or
// the version is a successful parse.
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
    EXPECT_EQ(ParseCliOptions(c.args).options.has_value(), c.ok)
        << ::testing::PrintToString(c.args);
  }
}

TEST(CliOptions, FlashOptionsTakeTheirValues) {
  const auto r = ParseCliOptions({"flash", "--json", "--quiet", "--verbose", "--read-interval",
                                  "20", "--connect-timeout", "900", "--stay-in-dfu", "--port",
                                  "/dev/ttyACM0", "--base", "7168", "fw.hex"});
  ASSERT_TRUE(r.options);
  // Stops the test here if another alternative came back, before the fields are compared one by
  // one against defaults.
  ASSERT_TRUE(std::holds_alternative<FlashOptions>(*r.options));
  const auto& o = Flash(r);
  EXPECT_TRUE(o.json && o.quiet && o.verbose && o.stayInDfu);
  EXPECT_EQ(o.readIntervalMs, 20);
  EXPECT_EQ(o.connectTimeoutMs, 900);
  EXPECT_EQ(o.port, "/dev/ttyACM0");
  EXPECT_EQ(o.file, "fw.hex");
  // The address was given in decimal: 7168 is 7 * 1024, or 0x1C00.
  EXPECT_EQ(o.base, 0x1C00u);
  // The shortest valid flash line, which pins the defaults a user gets without naming these
  // options.
  const auto d = ParseCliOptions({"flash", "--port", "p", "f"});
  EXPECT_EQ(Flash(d).base, 0u);
  EXPECT_EQ(Flash(d).readIntervalMs, 0);
  EXPECT_EQ(Flash(d).connectTimeoutMs, 5000);
  EXPECT_EQ(Flash(d).progress, ProgressStyle::kAuto);
  // How the progress is shown is no part of what a recipe decides.
  const auto lab =
      ParseCliOptions({"flash", "-p", "p", "--recipe", "r.ini", "--progress", "lines"});
  // Accepted without a FILE, because the recipe names the image.
  ASSERT_TRUE(lab.options) << lab.error;
  EXPECT_EQ(Flash(lab).progress, ProgressStyle::kLines);
}

TEST(CliOptions, SeveralPortsWaitAndLog) {
  const auto r = ParseCliOptions({"flash", "-p", "/dev/ttyUSB0", "--port=rfc2217://rack:2217",
                                  "--wait", "2.5", "--log", "u.jsonl", "-p", "ttyACM0", "fw.hex"});
  ASSERT_TRUE(r.options) << r.error;
  const auto& o = Flash(r);
  // Ports keep the order they were typed in, whether given as -p or --port= and whatever stands
  // between them.
  EXPECT_EQ(o.ports, (std::vector<std::string>{"/dev/ttyUSB0", "rfc2217://rack:2217", "ttyACM0"}));
  // The single port field is the first of the list.
  EXPECT_EQ(o.port, "/dev/ttyUSB0");
  EXPECT_EQ(o.file, "fw.hex");
  EXPECT_DOUBLE_EQ(o.waitSeconds, 2.5);
  EXPECT_EQ(o.logPath, "u.jsonl");
  struct Case {
    std::vector<std::string> args;
    // Only a part of the message, looked for with find. In the row with "a", "b" and "fw.bin", -p
    // takes just one value, which leaves two positional arguments where flash takes one. In the
    // --log row the option takes fw.bin as its value, so FILE is what is missing.
    const char* error;  // empty: accepted
  } cases[] = {
      {{"flash", "-p", "a", "-p", "b", "fw.bin"}, ""},
      {{"flash", "-p", "a", "b", "fw.bin"}, "unexpected argument"},
      {{"flash", "-p", "a", "-p", "a", "fw.bin"}, "port a is given twice"},
      {{"flash", "-p", "a", "--wait", "-1", "fw.bin"}, "--wait"},
      {{"flash", "-p", "a", "--log", "fw.bin"}, "FILE"},
      {{"leave-dfu", "-p", "a", "-p", "b"}, "--port"},
      {{"leave-dfu", "-p", "a", "--wait", "3"}, "--wait"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseCliOptions(c.args);
    // An accepted line is marked by the empty text, and the search below then holds for it without
    // a further case, since an empty string is found in any string.
    EXPECT_EQ(parsed.options.has_value(), *c.error == '\0') << ::testing::PrintToString(c.args);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos)
        << ::testing::PrintToString(c.args) << ": " << parsed.error;
  }
}

TEST(CliOptions, HelpIsPerCommandAndUsageErrorsAreOneLine) {
  const auto help = ParseCliOptions({"leave-dfu", "--help"});
  ASSERT_TRUE(help.options);
  ASSERT_TRUE(std::holds_alternative<HelpRequest>(*help.options));
  EXPECT_NE(HelpOf(help).find("brevant-cli leave-dfu"), std::string::npos) << HelpOf(help);
  // An option that belongs to flash must not show up in the help of leave-dfu.
  EXPECT_EQ(HelpOf(help).find("--stay-in-dfu"), std::string::npos);
  // Each command's help says only what is its own.
  const auto helpOf = [](const char* command) {
    return HelpOf(ParseCliOptions({command, "--help"}));
  };
  // Words that must and must not appear. The second list catches text shared between commands that
  // slips into the wrong one, such as an explanation of PORT in the help of list, which takes no
  // port.
  struct Case {
    const char* command;
    std::vector<const char*> has, hasNot;
  } cases[] = {
      {"list", {"--json", "Exit codes: 0"}, {"PORT is", "FILE is", "refused a block", "--raw"}},
      {"info",
       {"--raw", "131072 bytes", "65536 bytes", "3 the file cannot be"},
       {"PORT is", "refused a block", "--port"}},
      {"flash", {"PORT is", "131072 bytes", "65536 bytes", "refused a block", "busy"}, {}},
      {"leave-dfu", {"PORT is", "flash again"}, {"FILE is", "refused a block"}},
  };
  for (const Case& c : cases) {
    const std::string text = helpOf(c.command);
    for (const char* w : c.has)
      EXPECT_NE(text.find(w), std::string::npos) << c.command << ": " << w;
    for (const char* w : c.hasNot) {
      EXPECT_EQ(text.find(w), std::string::npos) << c.command << ": " << w;
    }
  }
  const auto version = ParseCliOptions({"--version"});
  EXPECT_TRUE(version.options && std::holds_alternative<VersionRequest>(*version.options));
  const auto bad = ParseCliOptions({"flash", "-p", "p", "--frobnicate", "a.bin"});
  ASSERT_FALSE(bad.options);
  // The error itself is a single line; UsageErrorText adds the second, which points to the help,
  // so the full text has exactly two line ends.
  EXPECT_EQ(bad.error.find('\n'), std::string::npos);
  const std::string text = UsageErrorText(bad);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("brevant-cli flash --help"), std::string::npos) << text;
  EXPECT_NE(UsageErrorText(ParseCliOptions({"bogus"})).find("unknown command 'bogus'"),
            std::string::npos);
}

// What a person reads first after a mistake: the option and what it needs.
TEST(CliOptions, UsageErrorsNameTheOptionAndWhatItNeeds) {
  // The rows cover values of the wrong form or out of range, misspelt names, missing values and
  // options barred beside a recipe. 4294967296 is one more than 0xFFFFFFFF, so it is the first
  // address refused. A near miss such as --prot gets a suggestion, but --frobnicate resembles
  // nothing and gets none. "--wait -1" is read as a value and refused for its range, whereas "-p
  // --json" counts as a missing value. In -qx the letters are taken one by one, so only -x is
  // blamed.
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;  // after "brevant-cli: "
    const char* help;       // the command whose help the second line points to
  } cases[] = {
      {{"flash", "--connect-timeout", "abc", "-p", "p", "a.bin"},
       "--connect-timeout needs a whole number of milliseconds, got 'abc'",
       "flash"},
      {{"leave-dfu", "-p", "p", "--connect-timeout=1e3"},
       "--connect-timeout needs a whole number of milliseconds, got '1e3'",
       "leave-dfu"},
      {{"flash", "-p", "p", "--read-interval=2.5", "a.bin"},
       "--read-interval needs a whole number of milliseconds from 0 to 200, got '2.5'",
       "flash"},
      {{"info", "--base", "0x1G00", "a.hex"},
       "--base needs an address from 0 to 0xFFFFFFFF (decimal or 0x hex), got '0x1G00'",
       "info"},
      {{"station", "-p", "p", "--base=4294967296", "a.hex"},
       "--base needs an address from 0 to 0xFFFFFFFF (decimal or 0x hex), got '4294967296'",
       "station"},
      {{"flash", "-p", "p", "--read-interval", "5000", "a.bin"},
       "--read-interval needs a whole number of milliseconds from 0 to 200, got '5000'",
       "flash"},
      {{"flash", "-p", "p", "--wait", "-1", "a.bin"},
       "--wait needs a number of seconds from 0 to 86400, got '-1'",
       "flash"},
      {{"flash", "-p", "p", "--wait", "nan", "a.bin"},
       "--wait needs a number of seconds from 0 to 86400, got 'nan'",
       "flash"},
      {{"flash", "--prot", "/dev/ttyUSB0", "fw.hex"},
       "unknown option --prot; did you mean --port?",
       "flash"},
      {{"flash", "-p", "p", "fw.hex", "--conect-timeout", "100"},
       "unknown option --conect-timeout; did you mean --connect-timeout?",
       "flash"},
      {{"list", "--jsn"}, "unknown option --jsn; did you mean --json?", "list"},
      {{"flash", "-p", "p", "--frobnicate", "a.bin"}, "unknown option --frobnicate", "flash"},
      {{"leave-dfu", "-p", "p", "--wait", "3"}, "unknown option --wait", "leave-dfu"},
      {{"flash", "-qx", "-p", "p", "a.bin"}, "unknown option -x in -qx", "flash"},
      {{"--verison"}, "unknown option --verison; did you mean --version?", ""},
      {{"flsh", "-p", "p", "fw.hex"}, "unknown command 'flsh'; did you mean flash?", ""},
      {{"statoin", "-p", "p", "fw.hex"}, "unknown command 'statoin'; did you mean station?", ""},
      {{"bogus"}, "unknown command 'bogus'", ""},
      {{"flash", "-p", "p", "--progress", "dots", "fw.hex"},
       "--progress needs auto, bar, lines or none, got 'dots'",
       "flash"},
      {{"station", "-p", "p", "--progress", "lines", "fw.hex"},
       "unknown option --progress",
       "station"},
      {{"flash", "fw.hex", "--port"}, "--port needs a value", "flash"},
      {{"flash", "-p", "--json", "fw.hex"}, "-p needs a value", "flash"},
      {{"flash", "--json=yes", "-p", "p", "fw.hex"}, "--json takes no value, got 'yes'", "flash"},
      {{"flash", "fw.hex"}, "--port is required", "flash"},
      {{"flash", "-p", "p", "a.bin", "b.bin"}, "unexpected argument b.bin", "flash"},
      {{"info"}, "FILE is required", "info"},
      {{"flash", "-p", "p"}, "FILE is required", "flash"},
      {{"flash", "-p", "p", "--recipe", "r.ini", "a.bin"},
       "the recipe names the image: give no FILE beside --recipe",
       "flash"},
      {{"station", "-p", "p", "--recipe", "r.ini", "--log", "boards.jsonl"},
       "--log cannot be given beside --recipe (the recipe decides); only -p, --station, "
       "--operator, --json, -q and -v can",
       "station"},
      {{"station", "-p", "p", "--recipe", "r.ini", "--retries", "2"},
       "--retries cannot be given beside --recipe (the recipe decides); only -p, --station, "
       "--operator, --json, -q and -v can",
       "station"},
  };
  for (const Case& c : cases) {
    const auto r = ParseCliOptions(c.args);
    EXPECT_FALSE(r.options) << ::testing::PrintToString(c.args);
    // An empty help name means no command was recognised, so the second line points to the general
    // help, "brevant-cli --help". With a command, the added space keeps the words apart.
    const std::string cmd = *c.help ? std::string(c.help) + " " : "";
    // The whole text is compared, so a change of wording in the parser has to be made in the table
    // as well.
    EXPECT_EQ(UsageErrorText(r),
              "brevant-cli: " + c.firstLine + "\nRun 'brevant-cli " + cmd + "--help' for more.\n")
        << ::testing::PrintToString(c.args);
  }
  // Values that look like options are still values where they are numbers.
  const auto ok = ParseCliOptions({"flash", "-pCOM3", "--wait=0.5", "--connect-timeout", "0", "f"});
  // Also accepts a value joined to its short option, as in -pCOM3, and 0 as a connect timeout.
  ASSERT_TRUE(ok.options) << ok.error;
  EXPECT_EQ(Flash(ok).port, "COM3");
  EXPECT_DOUBLE_EQ(Flash(ok).waitSeconds, 0.5);
  EXPECT_EQ(Flash(ok).connectTimeoutMs, 0);
}

// Each command gives its own options, with what was typed in its fields. A
// build without the records engines refuses every records URL.
TEST(CliOptions, EachCommandGivesItsOwnOptions) {
  struct Case {
    std::vector<std::string> args;
    // Compared with the variant's index, so adding or moving an alternative in CommandOptions
    // shifts these numbers and the table must follow.
    std::size_t command;  // the alternative of CommandOptions
    // Reads the fields through std::get, which throws if the variant holds another command; the
    // loop therefore checks the index first.
    std::function<bool(const CommandOptions&)> took;
  } cases[] = {
      {{"list", "--json"},
       2,
       [](const CommandOptions& c) { return std::get<ListOptions>(c).json; }},
      {{"info", "--base", "0x100", "--raw", "a.hex"},
       3,
       [](const CommandOptions& c) {
         // Here the base is given in hex, and json must stay off because it was not asked for.
         const auto& o = std::get<InfoOptions>(c);
         return o.base == 0x100 && o.raw && o.file == "a.hex" && !o.json;
       }},
      {{"station", "-p", "a", "--retries", "3", "--lot", "L7", "f.bin"},
       5,
       [](const CommandOptions& c) {
         const auto& o = std::get<StationCommandOptions>(c);
         return o.retries == 3 && o.lot == "L7" && o.port == "a" && o.file == "f.bin";
       }},
      {{"records", "init", "sqlite:s.db", "--first-serial", "100", "--last-serial", "199"},
       6,
       [](const CommandOptions& c) {
         // Both ends of the serial range are kept as typed: 100 and 199.
         const auto& o = std::get<RecordsInitOptions>(c);
         return o.recordsUrl == "sqlite:s.db" && o.firstSerial == 100u && o.lastSerial == 199u;
       }},
      {{"records", "sync", "sqlite:s.db"},
       7,
       [](const CommandOptions& c) {
         return std::get<RecordsSyncOptions>(c).recordsUrl == "sqlite:s.db";
       }},
      {{"report", "--records", "sqlite:s.db", "--serial", "42", "--by", "lot", "--lot", "L7"},
       8,
       [](const CommandOptions& c) {
         const auto& o = std::get<ReportOptions>(c);
         return o.serial == 42u && o.reportBy == "lot" && o.lot == "L7" && !o.local;
       }},
      {{"dashboard", "--records", "sqlite:s.db", "--shift", "12"},
       9,
       [](const CommandOptions& c) {
         // The line gives only --shift 12; the other two values are filled in without having been
         // typed.
         const auto& o = std::get<DashboardOptions>(c);
         return o.shiftHours == 12 && o.retireHours == 12 && o.listen == "127.0.0.1:8080";
       }},
      {{"leave-dfu", "-p", "ttyUSB0", "-vv"},
       10,
       [](const CommandOptions& c) {
         // Repeating the letter counts up, so -vv gives 2. The connect timeout is the same 5000 ms
         // default as for flash.
         const auto& o = std::get<LeaveDfuOptions>(c);
         return o.port == "ttyUSB0" && o.verbose == 2 && o.connectTimeoutMs == 5000;
       }},
  };
  for (const Case& c : cases) {
    const auto r = ParseCliOptions(c.args);
    // Fatal, because the lines below dereference the options, which are absent after a refused
    // parse.
    ASSERT_TRUE(r.options) << ::testing::PrintToString(c.args) << ": " << r.error;
    ASSERT_EQ(r.options->index(), c.command) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(c.took(*r.options)) << ::testing::PrintToString(c.args);
  }
}

TEST(CliOptions, ResultNamesAndJsonStrings) {
  EXPECT_STREQ(ResultName(EXIT_OK), "ok");
  EXPECT_STREQ(ResultName(EXIT_TIMEOUT), "timeout");
  // A code without a name of its own still gives a usable word.
  EXPECT_STREQ(ResultName(99), "error");
  EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
}  // namespace brevant::cli
