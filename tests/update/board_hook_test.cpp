// A recipe hook's words: split as written, placeholders checked when read
// and each filled in inside its own word.

#include "update/board_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevant {
namespace {

using Words = std::vector<std::string>;

// Quotes group characters without ending a word: label"s {serial}" comes out as the single word
// labels {serial}, and a bare "" still gives an empty word. Braces do not group, so a{b c}d splits
// at its space, and {} or an unclosed {1x passes as plain text.
TEST(BoardHook, SplitsWordsWithDoubleQuotesAsWritten) {
  const struct {
    const char* text;
    Words words;
  } cases[] = {
      {"lp -d labels  file", {"lp", "-d", "labels", "file"}},
      {"\tcurl \"a b\" c\t", {"curl", "a b", "c"}},
      {"label\"s {serial}\" x", {"labels {serial}", "x"}},
      {"a \"\" b", {"a", "", "b"}},
      {"a{b c}d", {"a{b", "c}d"}},
      {"run {} {1x", {"run", "{}", "{1x"}},
  };
  for (const auto& c : cases) {
    const HookCommandParse p = ParseHookCommand(c.text);
    EXPECT_TRUE(p.problem.empty()) << c.text << ": " << p.problem;
    EXPECT_EQ(p.words, c.words) << c.text;
  }
}

// A refusal leaves the word list empty and puts the reason in `problem`. Placeholder names are
// case-sensitive, so {Serial} is refused although {serial} is known.
TEST(BoardHook, RefusesWhatCannotRun) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"", "needs a command"},
      {"   ", "needs a command"},
      {"lp \"board", "not closed"},
      {"lp {serail}", "unknown placeholder {serail}"},
      {"lp x{Serial}y", "unknown placeholder {Serial}"},
  };
  for (const auto& c : cases) {
    const HookCommandParse p = ParseHookCommand(c.text);
    EXPECT_TRUE(p.words.empty()) << c.text;
    // Only a part of the message is matched, so the wording around it may change.
    EXPECT_NE(p.problem.find(c.problem), std::string::npos) << c.text << ": " << p.problem;
  }
}

TEST(BoardHook, EveryPlaceholderStaysInsideItsWord) {
  HookFacts f;
  f.serial = "1042";
  f.port = "/dev/ttyUSB0";
  f.station = "line 7";
  f.lot = "L42";
  f.operatorName = "ana";
  // Spaces, quotes and shell characters in a fact must reach the hook unchanged as one argument,
  // which holds because the words are split before the facts are filled in.
  f.executeText = "$(touch x); rm -rf / \"a b\"c";
  f.fileSha256 = "aa";
  f.imageSha256 = "bb";
  f.attempt = 3;
  f.result = "write";
  const HookCommandParse p = ParseHookCommand(
      "hook {serial} {port} {station} {lot} {operator} {execute_text} {file_sha256} "
      "{image_sha256} {attempt} {result} n={serial}/{attempt} {serial}{serial} {{serial}}");
  // A failed parse has no words, so the comparison below would say nothing about filling.
  ASSERT_TRUE(p.problem.empty()) << p.problem;
  EXPECT_EQ(HookArguments(p.words, f),
            (Words{"hook", "1042", "/dev/ttyUSB0", "line 7", "L42", "ana", f.executeText, "aa",
                   "bb", "3", "write", "n=1042/3", "10421042", "{1042}"}));
  // A fact that looks like a placeholder is itself, never filled in again.
  f.serial = "{port}";
  EXPECT_EQ(HookArguments(ParseHookCommand("x {serial}").words, f), (Words{"x", "{port}"}));
}

}  // namespace
}  // namespace brevant
