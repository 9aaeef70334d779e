// Pure: a Windows command line that the C runtime splits back into the same
// arguments (the rules: a quote escaped by a backslash; backslashes plain
// unless a quote follows them).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/child_process.h"

namespace brevant::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeWouldSplit) {
  const struct {
    std::vector<std::wstring> argv;
    std::wstring line;
  } cases[] = {
      {{L"C:\\tools\\label.exe", L"1042"}, L"C:\\tools\\label.exe 1042"},
      {{L"label", L"a b", L""}, L"label \"a b\" \"\""},
      {{L"x", L"a b\"c"}, L"x \"a b\\\"c\""},
      {{L"x", L"$(touch x); rm -rf /"}, L"x \"$(touch x); rm -rf /\""},
      {{L"x", L"C:\\dir with space\\"}, L"x \"C:\\dir with space\\\\\""},
      {{L"x", L"a\\\\\"b"}, L"x \"a\\\\\\\\\\\"b\""},
      {{L"x", L"a\\b c"}, L"x \"a\\b c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine(c.argv), c.line);
}

}  // namespace
}  // namespace brevant::platform
