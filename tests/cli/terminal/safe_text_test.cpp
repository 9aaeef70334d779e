#include "cli/terminal/safe_text.h"

#include <gtest/gtest.h>

#include "cli/output/json_text.h"

namespace brevant::cli {
namespace {

TEST(SafeText, ControlsAndBrokenUtf8AreEscapedForTheTerminalAndReplacedInJson) {
  struct Case {
    std::string text;
    std::string terminal;
    std::string json;
  } cases[] = {
      {"APP-2.1", "APP-2.1", "\"APP-2.1\""},
      {"\x1b]0;X\x07\x1b[2J", "\\x1b]0;X\\x07\\x1b[2J", "\"\\u001b]0;X\\u0007\\u001b[2J\""},
      {"a\x7f"
       "b",
       "a\\x7fb",
       "\"a\x7f"
       "b\""},
      // C1 controls (U+009B is a CSI on some terminals).
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m",
       "\"\xc2\x9b"
       "31m\""},
      // Valid UTF-8 stays: é, €, an emoji.
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // Not UTF-8: stray bytes, an overlong form, a surrogate, a cut sequence.
      {"fw-\xff\xfe.bin", "fw-\\xff\\xfe.bin", "\"fw-\\ufffd\\ufffd.bin\""},
      {"\xc0\x80", "\\xc0\\x80", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"x\xe2\x82", "x\\xe2\\x82", "\"x\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    EXPECT_EQ(TerminalSafe(c.text), c.terminal);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

}  // namespace
}  // namespace brevant::cli
