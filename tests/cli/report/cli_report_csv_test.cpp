// brevant-cli report --csv over records whose every text is one a
// spreadsheet would run as a formula, read back by Python's csv module: in
// every grouping and in one unit's history no text cell begins with = + - @,
// a tab or a carriage return, each is the stored text behind one
// apostrophe, and the number columns stay numbers.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "platform/loaded_module.h"
#include "records/records_store.h"
#include "records/records_url.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using test::CliRun;
using test::RunCli;

// Each text a cell may begin with that a spreadsheet runs, and a plain one
// that needs quoting.
const std::vector<std::string> kHostile = {
    "=HYPERLINK(\"http://127.0.0.1/x\",\"open\")",
    "+1+2",
    "-5",
    "@SUM(A1:A9)",
    "\tcmd|' /C calc'!A0",
    "\r=1+1",
    "plain, \"quoted\"\nand two lines",
};

const std::set<std::string> kNumberColumns = {
    "ok", "failed", "first_attempts", "first_pass_yield", "attempt", "size", "serial", "exit_code"};

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The rows of `csv` as Python's csv module reads them (strict: a stray
// quote is an error).
std::vector<std::vector<std::string>> ParseCsv(const testing::ScratchDir& dir,
                                               const std::string& csv) {
  const auto file = dir.Write("report.csv", csv);
  static constexpr char kScript[] = R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape') as f:
    for row in csv.reader(f, strict=True):
        print(' '.join(c.encode('utf-8', 'surrogateescape').hex() for c in row))
)";
  const CliRun run = test::RunProgram("/usr/bin/python3", {"-c", kScript, file.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  while (at < run.out.size()) {
    const std::size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    at = end == std::string::npos ? run.out.size() : end + 1;
    std::vector<std::string> row;
    std::size_t from = 0;
    for (;;) {
      const std::size_t space = line.find(' ', from);
      row.push_back(Unhex(line.substr(from, space - from)));
      if (space == std::string::npos) break;
      from = space + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Checks every cell of `rows` (a head row first) and returns each column's
// text cells with the apostrophe taken off.
std::map<std::string, std::vector<std::string>> CheckedColumns(
    const std::vector<std::vector<std::string>>& rows, const std::string& csv) {
  std::map<std::string, std::vector<std::string>> columns;
  if (rows.empty()) {
    ADD_FAILURE() << "no rows in\n" << csv;
    return columns;
  }
  const std::vector<std::string>& head = rows[0];
  for (std::size_t r = 1; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].size(), head.size()) << "row " << r << " of\n" << csv;
    for (std::size_t c = 0; c < rows[r].size() && c < head.size(); ++c) {
      const std::string& cell = rows[r][c];
      if (kNumberColumns.count(head[c]) != 0) {
        char* end = nullptr;
        std::strtod(cell.c_str(), &end);
        EXPECT_TRUE(!cell.empty() && *end == '\0') << head[c] << " '" << cell << "'";
        continue;
      }
      const bool formula =
          !cell.empty() && std::string("=+-@\t\r").find(cell[0]) != std::string::npos;
      EXPECT_FALSE(formula) << head[c] << " '" << cell << "' in\n" << csv;
      const bool marked = cell.size() > 1 && cell[0] == '\'' &&
                          std::string("=+-@\t\r").find(cell[1]) != std::string::npos;
      columns[head[c]].push_back(marked ? cell.substr(1) : cell);
    }
  }
  return columns;
}

// The hour of a time as the report names it in UTC: "2026-12-16 09:00Z".
std::string UtcHour(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  gmtime_r(&seconds, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:00Z", &t);
  return text;
}

std::multiset<std::string> Bag(const std::vector<std::string>& cells) {
  return {cells.begin(), cells.end()};
}

TEST(CliReportCsv, EveryTextCellIsTheStoredTextAndNoneIsAFormula) {
  testing::ScratchDir dir;
  const std::string url = "sqlite:" + (dir.Path() / "line.db").string();
  platform::SetModuleFolder(BREVANT_BUILD_MODULE_FOLDER);  // this test is not beside brevant-cli
  auto store = records::MakeRecordsStore(*records::ParseRecordsUrl(url).url);
  ASSERT_TRUE(store->Init({}).status.Ok());

  // Record i has kHostile[i] as its station, the next text as its port, and
  // so on: each grouping has a group for every text.
  const std::size_t n = kHostile.size();
  std::vector<records::AttemptRecord> stored;
  const std::int64_t now = records::NowMs();
  for (std::size_t i = 0; i < n; ++i) {
    const auto text = [&](std::size_t k) { return kHostile[(i + k) % n]; };
    records::AttemptRecord r;
    r.id = records::NewRecordId();
    r.station = text(0);
    r.port = text(1);
    r.stableName = i % 3 == 0 ? "" : text(2);  // the port's group then names the port
    r.lot = text(3);
    r.operatorName = text(4);
    r.executeText = text(5);
    r.file = text(6);
    r.fileSha256 = text(1);
    r.result = i % 2 == 0 ? "ok" : text(2);
    r.message = i % 2 == 0 ? "" : text(3);
    r.exitCode = i % 2 == 0 ? 0 : 7;
    r.size = 1024;
    r.checksum = 0x3B1E;
    r.toolVersion = text(4);
    r.startedMs = now - 60'000 - static_cast<std::int64_t>(i) * 3'600'000;  // an hour each
    r.endedMs = r.startedMs + 2'000;
    const records::NumberTake take = store->TakeNumber(r.station, r.port);
    ASSERT_TRUE(take.number) << take.status.message;
    r.serial = take.number;
    ASSERT_TRUE(store->Insert(r).Ok());
    stored.push_back(r);
  }
  store.reset();

  struct Grouping {
    const char* by;
    std::string (*key)(const records::AttemptRecord&);
  };
  const Grouping groupings[] = {
      {"station", [](const records::AttemptRecord& a) { return a.station; }},
      {"port",
       [](const records::AttemptRecord& a) {
         return a.station + " " + (a.stableName.empty() ? a.port : a.stableName);
       }},
      {"lot", [](const records::AttemptRecord& a) { return a.lot; }},
      {"hour", [](const records::AttemptRecord& a) { return UtcHour(a.endedMs); }},
  };
  for (const Grouping& g : groupings) {
    SCOPED_TRACE(g.by);
    const CliRun run = RunCli({"report", "--records", url, "--by", g.by, "--csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = ParseCsv(dir, run.out);
    ASSERT_EQ(rows.size(), n + 2) << run.out;  // the head, a group each, the total
    const auto columns = CheckedColumns(rows, run.out);
    std::vector<std::string> keys{"total"};
    for (const auto& a : stored) keys.push_back(g.key(a));
    ASSERT_EQ(columns.count(g.by), 1u) << run.out;
    EXPECT_EQ(Bag(columns.at(g.by)), Bag(keys)) << run.out;
  }

  for (const records::AttemptRecord& a : stored) {
    SCOPED_TRACE(a.station);
    const CliRun run =
        RunCli({"report", "--records", url, "--serial", std::to_string(*a.serial), "--csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = ParseCsv(dir, run.out);
    ASSERT_EQ(rows.size(), 2u) << run.out;
    auto columns = CheckedColumns(rows, run.out);
    const std::map<std::string, std::string> expected = {
        {"station", a.station},
        {"port", a.port},
        {"stable_name", a.stableName},
        {"lot", a.lot},
        {"operator", a.operatorName},
        {"execute_text_hex", Hex(a.executeText)},
        {"file", a.file},
        {"file_sha256", a.fileSha256},
        {"checksum", "0x3B1E"},
        {"result", a.result},
        {"message", a.message},
    };
    for (const auto& [column, text] : expected) {
      EXPECT_EQ(columns[column], std::vector<std::string>{text}) << column << " in\n" << run.out;
    }
    const auto serial = std::find(rows[0].begin(), rows[0].end(), "serial");
    ASSERT_NE(serial, rows[0].end()) << run.out;
    EXPECT_EQ(rows[1][static_cast<std::size_t>(serial - rows[0].begin())],
              std::to_string(*a.serial))
        << run.out;
  }
}

}  // namespace
}  // namespace brevant
