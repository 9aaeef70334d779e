/*
 * Checks the text of a trace line, the sink that receives it and the form of its time stamp. The
 * first test passes a fixed time and compares whole strings; the last passes none, so it checks
 * only length and punctuation.
 */
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevant {
namespace {

TEST(TraceLine, ComposesTimeAndLineEnd) {
  struct Case {
    bool time, lineEnd;
    const char* expected;
  } cases[] = {
      {true, true, "Opening COM3 (09:05:07)\r\n"},
      {false, true, "Opening COM3\r\n"},
      {true, false, "Opening COM3 (09:05:07)"},
      {false, false, "Opening COM3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeTraceLine("Opening COM3", {c.time, c.lineEnd}, 9, 5, 7), c.expected);
  }
}

TEST(TraceLine, GoesToTheInstalledSinkOnly) {
  std::vector<std::string> lines;
  auto previous = SetTraceSink([&](std::string_view l) { lines.emplace_back(l); });
  TraceLine("first", {.time = false});
  // The sink holds a reference to `lines`, so it must be replaced before `lines` goes out of
  // scope.
  SetTraceSink(previous);
  TraceLine("second", {.time = false});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "first\r\n");
}

TEST(TraceLine, TimeStampHasTheClockShape) {
  const std::string line = TraceLine("x", {.lineEnd = false});
  // One character for "x" and 11 for a stamp like " (09:05:07)", which puts the colons at 5 and 8.
  ASSERT_EQ(line.size(), 1u + 11u);
  EXPECT_EQ(line.substr(0, 3), "x (");
  EXPECT_EQ(line[5], ':');
  EXPECT_EQ(line[8], ':');
  EXPECT_EQ(line.back(), ')');
}

}  // namespace
}  // namespace brevant
