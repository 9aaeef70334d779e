/*
 * Declares the report command and checks its options once they are parsed. The options write
 * straight into `o`, which the check also holds by reference, so `o` must outlive the parser. The
 * exception is --serial, which is kept as text until ReportUsageError turns it into a number. The
 * form of --since is not checked here but in RunReport, which has the current time that a span
 * needs.
 */
#include "cli/report/report_options.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "cli/options/command_parser.h"
#include "cli/options/help_texts.h"
#include "cli/options/output_options.h"
#include "cli/options/record_options.h"
#include "cli/options/serial_number_option.h"

namespace brevant::cli {
namespace {

// Returns the first error found, or an empty string. The serial number is read first because this
// fills o.serial, which the test against --image below relies on.
std::string ReportUsageError(ReportOptions& o, const std::string& serialText) {
  if (std::string e = SerialNumberUsageError(serialText, "--serial", o.serial); !e.empty()) {
    return e;
  }
  // The names are matched exactly, so "Hour" is refused.
  if (o.reportBy != "hour" && o.reportBy != "station" && o.reportBy != "port" &&
      o.reportBy != "lot") {
    return "--by needs hour, station, port or lot, got '" + o.reportBy + "'";
  }
  if (o.serial && !o.image.empty()) return "--serial and --image do not go together";
  // Both tests are needed: the length refuses 63 digits, the search refuses 64 characters with a g
  // among them. Either letter case passes, and RunReport lowers it.
  if (!o.image.empty() &&
      (o.image.size() != 64 ||
       o.image.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
    return "--image needs a SHA-256 of 64 hex digits, got '" + o.image + "'";
  }
  if (o.json && o.csv) return "--json and --csv do not go together";
  return RecordsUrlUsageError(o.recordsUrl);
}

}  // namespace

CLI::App& AddReportCommand(CommandParser& parser, ReportOptions& o) {
  // The check's copy of this pointer keeps the string alive until CLI11 writes --serial into it.
  auto serialText = std::make_shared<std::string>();
  CLI::App& report = parser.AddCommand(
      "report",
      "Show ok, failed, first-pass yield and the top\n"
      "failure causes from a records store",
      [&o, serialText](const CLI::App&) { return ReportUsageError(o, *serialText); });
  AddStoreOption(report, o.recordsUrl);
  report.add_option("--by", o.reportBy, "Group by hour (the default), station, port or lot")
      ->option_text("GROUP");
  report.add_flag("--local", o.local, "Hours in local time (default: UTC)");
  report
      .add_option("--since", o.since,
                  "Only attempts since WHEN: an ISO 8601 time\n"
                  "(2026-12-16, 2026-12-16T08:00, ...Z or +02:00;\n"
                  "UTC when it has no offset) or a span back from now\n"
                  "(90m, 24h, 7d)")
      ->option_text("WHEN");
  report.add_option("--lot", o.lot, "Only attempts of lot ID")->option_text("ID");
  report.add_option("--serial", *serialText, "One unit's whole history")->option_text("N");
  report
      .add_option("--image", o.image,
                  "The units that got this image: its SHA-256 as\n"
                  "`info` prints it (a release, the file's) or as a\n"
                  "record's image_sha256 (one board's stamped image)")
      ->option_text("SHA256");
  AddJsonFlag(report, o.json, "Print one JSON object");
  report.add_flag("--csv", o.csv, "Print comma-separated values");
  // The hour named here is fixed text, while RunReport passes records::kVoidAfterMs to the store;
  // a change of one needs the other.
  report.footer(std::string(kRecordsUrlText) +
                "\nA number taken more than an hour ago with no attempt is void (its station\n"
                "died mid-board): it is listed, and never handed out again.\n\n"
                "Exit codes: 0 shown, 2 usage error, 10 the store cannot be read.\n");
  return report;
}

}  // namespace brevant::cli
