/*
 * Answers one report request: it turns the options into a query, reads the store, and prints one
 * text built in memory. Everything typed is checked before the store is made, so a usage error
 * never depends on the store being reachable. The options choose one of three views: one serial
 * number's history, the units of one image, or the grouped report, which is the only one that also
 * lists void numbers.
 */
#include "cli/report/report_command.h"

#include <cctype>
#include <cstdio>

#include "cli/report/report_text.h"
#include "cli/terminal/safe_text.h"
#include "records/records_report.h"
#include "records/records_store.h"
#include "records/records_url.h"
#include "update/exit_codes.h"

namespace brevant::cli {

int RunReport(const ReportOptions& o) {
  const records::RecordsUrlParse url = records::ParseRecordsUrl(o.recordsUrl);
  if (!url.url) {
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(url.error).c_str());
    return EXIT_USAGE;
  }
  const std::int64_t now = records::NowMs();
  records::AttemptQuery query;
  if (!o.since.empty()) {
    // A span such as 24h is counted back from the single `now` taken above.
    query.sinceMs = ParseSince(o.since, now);
    if (!query.sinceMs) {
      std::fprintf(stderr,
                   "brevant-cli: --since needs an ISO 8601 time (2026-12-16T08:00Z) or a span "
                   "(24h), got '%s'\nRun 'brevant-cli report --help' for more.\n",
                   TerminalSafe(o.since).c_str());
      return EXIT_USAGE;
    }
  }
  if (!o.lot.empty()) query.lot = o.lot;
  query.serial = o.serial;
  std::string image = o.image;
  // The option accepts either case of hex digit; lowering them makes both spellings ask for the
  // same image.
  for (char& c : image) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!image.empty()) query.image = image;
  const ReportFormat format =
      o.json ? ReportFormat::kJson : (o.csv ? ReportFormat::kCsv : ReportFormat::kTable);

  auto store = records::MakeRecordsStore(*url.url);
  // Each later step runs only while r is Ok, so r ends up holding the first failure and its
  // message.
  records::StoreResult r = store->Connect();
  if (r.Ok()) r = store->CheckSchema();
  std::vector<records::AttemptRecord> attempts;
  if (r.Ok()) r = store->Attempts(query, attempts);
  // Stays empty for --serial and --image, which skip the query for void numbers.
  std::vector<records::TakenNumber> voids;
  // Void by the store's clock (on PostgreSQL the server's), never this machine's.
  if (r.Ok() && !o.serial && image.empty()) r = store->VoidNumbers(records::kVoidAfterMs, voids);
  if (!r.Ok()) {
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(r.message).c_str());
    return EXIT_RECORDS;
  }
  std::string text;
  if (o.serial) {
    text = HistoryText(*o.serial, attempts, format);
  } else if (!image.empty()) {
    text = ImageUnitsText(image, attempts, format);
  } else {
    // Hour is the default; the option check has already refused names other than these four.
    records::ReportGrouping by = records::ReportGrouping::kHour;
    if (o.reportBy == "station") by = records::ReportGrouping::kStation;
    if (o.reportBy == "port") by = records::ReportGrouping::kPort;
    if (o.reportBy == "lot") by = records::ReportGrouping::kLot;
    records::Report report =
        records::BuildReport(attempts, by, o.local ? LocalHourText : UtcHourText);
    // BuildReport sees the attempts alone, so the void numbers are added afterwards.
    report.voids = std::move(voids);
    text = ReportText(report, o.reportBy, o.local ? "local" : "UTC", format);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Output is buffered, so a full disk may show only at the flush; that failure must reach the
  // exit code.
  return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_RECORDS;
}

}  // namespace brevant::cli
