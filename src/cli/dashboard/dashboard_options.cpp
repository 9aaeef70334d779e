/*
 * Declares the dashboard command on the shared parser: its options, their help and the check on
 * their values. Parsing fills the caller's DashboardOptions through references, and the check
 * handed to AddCommand reads that same struct, so it has to stay alive and in place for as long as
 * the parser is used.
 */
#include "cli/dashboard/dashboard_options.h"

#include <CLI/CLI.hpp>

#include "cli/options/command_parser.h"
#include "cli/options/help_texts.h"
#include "cli/options/record_options.h"

namespace brevant::cli {
namespace {

// The range is written out here, in DashboardUsageError and in the --shift help text; change them
// together.
constexpr NumberRule kShiftRule = {"--shift", "a whole number of hours from 1 to 24", true, 24};

// Returns the first complaint found: the shift, then the retire time, then whatever the records
// URL check gives. Both ends of a range are accepted: a shift of 24 passes, while 25 gives
// "--shift needs a whole number of hours from 1 to 24, got '25'".
std::string DashboardUsageError(const DashboardOptions& o) {
  if (o.shiftHours < 1 || o.shiftHours > 24) {
    return "--shift needs a whole number of hours from 1 to 24, got '" +
           std::to_string(o.shiftHours) + "'";
  }
  if (o.retireHours < 1 || o.retireHours > 720) {
    return "--retire needs a whole number of hours from 1 to 720, got '" +
           std::to_string(o.retireHours) + "'";
  }
  return RecordsUrlUsageError(o.recordsUrl);
}

}  // namespace

// The returned reference also identifies the command: ParseCliOptions compares its address with
// that of the command parsed.
CLI::App& AddDashboardCommand(CommandParser& parser, DashboardOptions& o) {
  CLI::App& dashboard = parser.AddCommand("dashboard",
                                          "Serve the line's live page (tiles, totals, yield per\n"
                                          "hour, failure causes, units) from a records store",
                                          [&o](const CLI::App&) { return DashboardUsageError(o); });
  parser.AddNumberRule(kShiftRule);
  AddStoreOption(dashboard, o.recordsUrl);
  // The defaults quoted in the help texts are literals, not read from o, so a changed default
  // needs its text changed as well.
  dashboard
      .add_option("--listen", o.listen,
                  "Listen on ADDRESS:PORT (default 127.0.0.1:8080, the\n"
                  "loopback address; [::1]:8080 for IPv6)")
      ->option_text("ADDRESS:PORT");
  dashboard.add_option("--lot", o.lot, "The totals of lot ID (default: of the shift)")
      ->option_text("ID");
  dashboard
      .add_option("--shift", o.shiftHours,
                  "The totals of the last HOURS hours, a whole number\n"
                  "from 1 to 24 (default 8)")
      ->option_text("HOURS");
  dashboard
      .add_option("--retire", o.retireHours,
                  "A station not seen for HOURS hours leaves the page\n"
                  "(a whole number from 1 to 720, default 12)")
      ->option_text("HOURS");
  dashboard.footer(std::string(kRecordsUrlText) +
                   "\nThe page shows each station's ports (waiting, flashing, ok, failed with the\n"
                   "cause, or not seen for N s), and updates live in the browser without\n"
                   "reloading. It is read-only. Put it behind a reverse proxy with a login before\n"
                   "listening on anything but the loopback address (README: \"The line on a\n"
                   "page\"). Linux only.\n\n"
                   "Exit codes: 0 stopped (Ctrl-C, a termination request), 2 usage error or the\n"
                   "listen address cannot be used (taken by another program, not this\n"
                   "machine's), 10 the records store cannot be reached or its schema is not this\n"
                   "program's.\n");
  return dashboard;
}

}  // namespace brevant::cli
