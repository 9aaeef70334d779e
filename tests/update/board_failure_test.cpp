// The failure table is the one list of exit codes: the README's table of
// exit codes and the manual page's EXIT STATUS list the same codes (every
// code whose words the help gives), and the README's JSON `result` column
// names exactly the table's result names for each code.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "update/board_failure.h"
#include "update/exit_codes.h"

namespace brevant {
namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(BREVANT_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<int> Numbers(const std::string& text) {
  std::set<int> out;
  static const std::regex number("\\d+");
  for (std::sregex_iterator i(text.begin(), text.end(), number), end; i != end; ++i)
    out.insert(std::stoi(i->str()));
  return out;
}

// The codes the help lists (rows with words), and each code's JSON results.
std::set<int> ListedCodes() {
  std::set<int> codes;
  for (const FailureRow& row : kFailures)
    if (*row.words != '\0') codes.insert(row.exitCode);
  return codes;
}

std::set<std::string> JsonResultsOf(int code) {
  std::set<std::string> out;
  for (const FailureRow& row : kFailures)
    if (row.exitCode == code && row.inJson) out.insert(row.result);
  return out;
}

TEST(BoardFailure, TheReadmesTableOfExitCodesIsTheFailureTable) {
  const std::string readme = ReadSource("README.md");
  const std::string head = "| Exit code | Meaning | JSON `result` | Retry helps |";
  const std::size_t at = readme.find(head);
  ASSERT_NE(at, std::string::npos) << "the README has no table of exit codes";
  std::istringstream lines(readme.substr(at));
  std::string line;
  std::getline(lines, line);  // the head
  std::getline(lines, line);  // |---|
  std::set<int> codes;
  static const std::regex row("^\\| ([0-9, ]+) \\|.*\\|([^|]*)\\|([^|]*)\\|$");
  static const std::regex name("`([a-z_]+)`");
  while (std::getline(lines, line) && line.starts_with("|")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, row)) << line;
    const std::set<int> these = Numbers(m[1].str());
    std::set<std::string> results;
    const std::string column = m[2].str();
    for (std::sregex_iterator i(column.begin(), column.end(), name), end; i != end; ++i)
      results.insert((*i)[1].str());
    std::set<std::string> expected;
    for (int code : these) {
      codes.insert(code);
      expected.merge(JsonResultsOf(code));
    }
    EXPECT_EQ(results, expected) << line;
    // The retry column: empty for success, else the table's retry rule.
    std::string retry = m[3].str();
    retry.erase(0, retry.find_first_not_of(' '));
    retry.erase(retry.find_last_not_of(' ') + 1);
    for (int code : these) {
      EXPECT_EQ(retry, code == 0 ? "" : Retryable(code) ? "yes" : "no") << line;
    }
  }
  EXPECT_EQ(codes, ListedCodes());
}

TEST(BoardFailure, TheManualPagesExitStatusListsTheFailureTablesCodes) {
  const std::string page = ReadSource("packaging/man/brevant-cli.1.in");
  const std::size_t from = page.find(".SH EXIT STATUS");
  ASSERT_NE(from, std::string::npos);
  const std::size_t to = page.find("\n.SH ", from + 1);
  std::istringstream lines(page.substr(from, to - from));
  std::set<int> codes;
  std::string line;
  bool tagNext = false;
  while (std::getline(lines, line)) {
    // Each entry: ".TP", then its tag: ".B 10" or ".BR 130 \", \" 143".
    if (tagNext) codes.merge(Numbers(line));
    tagNext = line == ".TP";
  }
  EXPECT_EQ(codes, ListedCodes());
}

// The named codes, the result names and the retry rule read one table.
TEST(BoardFailure, ExitCodesResultNamesAndRetriesComeFromTheTable) {
  struct Case {
    BoardFailure failure;
    int code;
    const char* result;
    bool retryable;
  } cases[] = {
      {BoardFailure::kNone, EXIT_OK, "ok", false},
      {BoardFailure::kConnect, EXIT_CONNECT, "connect", false},
      {BoardFailure::kSystemMode, EXIT_CONNECT, "system_mode", false},
      {BoardFailure::kErase, EXIT_ERASE, "erase", true},
      {BoardFailure::kWrite, EXIT_WRITE, "write", true},
      {BoardFailure::kTimeout, EXIT_TIMEOUT, "timeout", true},
      {BoardFailure::kDevice, EXIT_DEVICE, "device", false},
      {BoardFailure::kRecords, EXIT_RECORDS, "records", false},
      {BoardFailure::kTerminated, 143, "interrupted", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExitCodeOf(c.failure), c.code) << c.result;
    EXPECT_STREQ(ResultOf(c.failure), c.result);
    EXPECT_EQ(RowOf(c.failure).retryable, c.retryable) << c.result;
    EXPECT_EQ(Retryable(c.code), c.retryable) << c.result;
  }
  // A code shared by two failures stands for its first; an unknown one for none.
  EXPECT_EQ(FailureOf(EXIT_CONNECT), BoardFailure::kConnect);
  EXPECT_STREQ(ResultName(130), "interrupted");
  EXPECT_STREQ(ResultName(77), "error");
}

}  // namespace
}  // namespace brevant
