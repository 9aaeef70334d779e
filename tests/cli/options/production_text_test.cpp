// The pure parts of a production run: --expect patterns, --stamp specs and
// bytes, the serial file's text.

#include <gtest/gtest.h>

#include "cli/command_line.h"
#include "update/expect_pattern.h"
#include "update/image_stamp.h"
#include "update/serial_counter.h"

namespace brevant::cli {
namespace {

// Each row gives a pattern, a text and the verdict GlobMatches must return. The pattern has to
// cover the whole text, so "APP-2.*" refuses "XAPP-2.1" and "SIM-1.0" refuses "SIM-1.00". Letter
// case counts.
TEST(ExpectPattern, MatchesShellStyleGlobs) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // `*` may stand for nothing, as in "APP-2.", while `?` takes exactly one character, so both
  // "SENSOR--V3" and "SENSOR-AB-V3" fail. A backslash makes the star literal, and a bracket that
  // is never closed is matched as plain text.
  const Case cases[] = {
      {"APP-2.*", "APP-2.1", true},
      {"APP-2.*", "APP-2.", true},
      {"APP-2.*", "APP-3.0", false},
      {"APP-2.*", "XAPP-2.1", false},
      {"SENSOR-?-V3", "SENSOR-A-V3", true},
      {"SENSOR-?-V3", "SENSOR-AB-V3", false},
      {"SENSOR-?-V3", "SENSOR--V3", false},
      {"*", "", true},
      {"", "", true},
      {"", "A", false},
      {"SIM-1.0", "SIM-1.0", true},
      {"SIM-1.0", "SIM-1.00", false},
      {"sim-1.0", "SIM-1.0", false},
      {"*-V[0-9]", "BOARD-V7", true},
      {"*-V[0-9]", "BOARD-VX", false},
      {"*-V[!0-9]", "BOARD-VX", true},
      {"*-V[!0-9]", "BOARD-V7", false},
      {"A*B*C", "AxxBxxBxxC", true},
      {"A*B*C", "AxxBxxCxxB", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"[ab", "[ab", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
  // One matching pattern is enough: "APP-2.4" fails the first and passes the second.
  EXPECT_TRUE(MatchesAnyPattern({"APP-1.*", "APP-2.*"}, "APP-2.4"));
  EXPECT_FALSE(MatchesAnyPattern({"APP-1.*", "APP-2.*"}, "APP-3.0"));
}

// The last argument picks the ending of the message: true gives the wording that something ran
// before, false says that leaving DFU mode was not confirmed. Callers must pass the real outcome,
// since the operator reads it as the state of the board.
TEST(ExpectPattern, TheRefusalShowsTextAndPatterns) {
  const std::string one = ExpectMismatchText("SIM-1.0", {"APP-*"}, true);
  EXPECT_NE(one.find("'SIM-1.0'"), std::string::npos) << one;
  EXPECT_NE(one.find("'APP-*'"), std::string::npos) << one;
  EXPECT_NE(one.find("nothing was erased"), std::string::npos) << one;
  EXPECT_NE(one.find("ran before"), std::string::npos) << one;
  const std::string two = ExpectMismatchText("SIM-1.0", {"A*", "B*"}, false);
  EXPECT_NE(two.find("any of 'A*', 'B*'"), std::string::npos) << two;
  EXPECT_NE(two.find("did not confirm leaving DFU mode"), std::string::npos) << two;
}

// A result holds either a spec or an error text. ASSERT_TRUE stops the test before an empty spec
// is dereferenced, and the refused specs must also explain themselves.
TEST(ImageStamp, ParsesSpecsAndRefusesOthers) {
  const auto a = ParseStampSpec("0x1F00:u32le");
  ASSERT_TRUE(a.spec) << a.error;
  EXPECT_EQ(a.spec->address, 0x1F00u);
  EXPECT_EQ(a.spec->width, 4u);
  const auto b = ParseStampSpec("256:ascii:10");
  ASSERT_TRUE(b.spec) << b.error;
  EXPECT_EQ(b.spec->address, 256u);
  EXPECT_EQ(b.spec->format, StampFormat::kAscii);
  EXPECT_EQ(b.spec->width, 10u);
  // The numeric formats fix the width themselves (u32le 4, u64le 8); only ascii takes it from a
  // third field.
  EXPECT_EQ(ParseStampSpec("16:u64le").spec->width, 8u);
  // In order: no format, an unknown format, a word for an address, a prefix without digits, then
  // ascii widths that are zero, empty and too large, and last an address one past the 32-bit
  // range.
  for (const char* bad : {"0x100", "0x100:u16le", "zz:u32le", "0x:u32le", "12:ascii:0",
                          "12:ascii:", "12:ascii:21", "0x100000000:u32le"}) {
    const auto r = ParseStampSpec(bad);
    EXPECT_FALSE(r.spec) << bad;
    EXPECT_FALSE(r.error.empty()) << bad;
  }
}

// The value 0x01020304 has four different bytes, so a swapped order shows at once: little endian
// starts with 4, big endian with 1.
TEST(ImageStamp, WritesEachFormat) {
  using B = std::vector<std::uint8_t>;
  EXPECT_EQ(StampBytes(*ParseStampSpec("0:u32le").spec, 0x01020304).bytes, (B{4, 3, 2, 1}));
  EXPECT_EQ(StampBytes(*ParseStampSpec("0:u32be").spec, 0x01020304).bytes, (B{1, 2, 3, 4}));
  EXPECT_EQ(StampBytes(*ParseStampSpec("0:u64le").spec, 0x0102030405060708).bytes,
            (B{8, 7, 6, 5, 4, 3, 2, 1}));
  // Decimal digits are padded with zeros on the left to the full width, so 42 in six places
  // becomes "000042".
  EXPECT_EQ(StampBytes(*ParseStampSpec("0:ascii:6").spec, 42).bytes,
            (B{'0', '0', '0', '0', '4', '2'}));
  // A value that does not fit is an error and is never cut: 100 needs three digits, and
  // 0x100000000 needs 33 bits.
  EXPECT_FALSE(StampBytes(*ParseStampSpec("0:ascii:2").spec, 100).error.empty());
  EXPECT_FALSE(StampBytes(*ParseStampSpec("0:u32le").spec, 0x100000000ull).error.empty());
}

// The image is 64 bytes of 0x5A with bytes 8 to 15 set to 0xFF and 16 to 23 to 0x00. Without the
// last argument the place must be all 0xFF or all 0x00; with it, used bytes may be overwritten,
// but the range must still lie inside the image.
TEST(ImageStamp, ThePlaceMustBeInsideAndBlank) {
  std::vector<std::uint8_t> image(64, 0x5A);
  std::fill(image.begin() + 8, image.begin() + 16, 0xFF);
  std::fill(image.begin() + 16, image.begin() + 24, 0x00);
  const auto at = [](const char* s) { return *ParseStampSpec(s).spec; };
  EXPECT_EQ(CheckStampPlace(at("8:u64le"), image, false), "");
  EXPECT_EQ(CheckStampPlace(at("16:u64le"), image, false), "");
  EXPECT_NE(CheckStampPlace(at("12:u64le"), image, false), "");  // half 0xFF, half 0x00
  EXPECT_NE(CheckStampPlace(at("0:u32le"), image, false), "");
  EXPECT_EQ(CheckStampPlace(at("0:u32le"), image, true), "");
  // 60 + 4 = 64 ends exactly at the image's end, while 61 + 4 = 65 is one byte too far.
  EXPECT_EQ(CheckStampPlace(at("60:u32le"), image, true), "");
  EXPECT_NE(CheckStampPlace(at("61:u32le"), image, true), "");
  // In 32-bit arithmetic 0xFFFFFFFF + 4 wraps to 3 and would look as if it were inside, so this
  // row guards the bounds check against overflow.
  EXPECT_NE(CheckStampPlace(at("0xFFFFFFFF:u32le"), image, true), "");
}

TEST(ProductionOptions, StampAndSerialFileGoTogetherAndAreChecked) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: parses
  };
  const Case cases[] = {
      {{"flash", "-p", "p", "--stamp", "0x10:u32le", "--serial-file", "s", "f.bin"}, ""},
      {{"station", "-p", "a", "-p", "b", "--expect", "A*", "--expect", "B*", "f.bin"}, ""},
      {{"flash", "-p", "p", "--stamp", "0x10:u32le", "f.bin"}, "--stamp needs --serial-file"},
      {{"flash", "-p", "p", "--serial-file", "s", "f.bin"}, "--serial-file needs --stamp"},
      {{"flash", "-p", "p", "--stamp", "0x10:u16", "--serial-file", "s", "f.bin"},
       "--stamp format must be"},
      {{"station", "-p", "p", "--expect", "", "f.bin"}, "--expect needs a pattern"},
      {{"station", "-p", "1",  "-p", "2",  "-p", "3",  "-p", "4",  "-p", "5",
        "-p",      "6",  "-p", "7",  "-p", "8",  "-p", "9",  "-p", "10", "f.bin"},
       "at most 9 ports"},
      {{"station", "-p", "a", "-p", "a", "f.bin"}, "given twice"},
  };
  for (const Case& c : cases) {
    const ParseResult r = ParseCliOptions(c.args);
    // An empty error text marks a row that must parse; strstr-like matching would accept any
    // message for it, so it is handled apart.
    if (*c.error == '\0') {
      ASSERT_TRUE(r.options) << r.error;
      continue;
    }
    EXPECT_FALSE(r.options) << c.error;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  const ParseResult station = ParseCliOptions(
      {"station", "-p", "a", "-p", "b", "--expect", "A*", "--expect", "B*", "f.bin"});
  // Holding the right alternative is asserted first, because std::get throws on any other. The
  // lists below must keep the order of the command line.
  ASSERT_TRUE(station.options && std::holds_alternative<StationCommandOptions>(*station.options));
  const auto& o = std::get<StationCommandOptions>(*station.options);
  EXPECT_EQ(o.ports, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.expect, (std::vector<std::string>{"A*", "B*"}));
}

}  // namespace
}  // namespace brevant::cli
