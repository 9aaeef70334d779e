#include "cli/station/station_command.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/flash/flash_command.h"
#include "cli/interrupts.h"
#include "cli/options/usage_error.h"
#include "cli/output/update_log.h"
#include "cli/port_claim.h"
#include "cli/records/board_records.h"
#include "cli/run_registration.h"
#include "cli/station/station.h"
#include "cli/terminal/safe_text.h"
#include "cli/terminal/terminal_role.h"
#include "cli/terminal/terminal_width.h"
#include "records/port_state_writer.h"
#include "records/records_url.h"
#include "trace/trace.h"
#include "update/board_wording.h"
#include "update/exit_codes.h"
#include "update/image_check.h"
#include "update/serial_counter.h"

namespace brevant::cli {

int RunStation(StationCommandOptions o) {
  // Once parsed: the recipe applied, the stamp and the ports checked.
  std::optional<int> recipeRetries;
  if (const std::string e = RunUsageError(o, recipeRetries); !e.empty()) {
    std::fprintf(stderr, "%s", UsageErrorText(e, "station").c_str());
    return EXIT_USAGE;
  }
  if (recipeRetries) o.retries = *recipeRetries;
  // The image is loaded and checked once, and pinned: every board gets it.
  const CheckedImage checked = LoadCheckedImage(o.file, o.raw, o.base);
  if (!checked.image) {
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(checked.problem).c_str());
    return EXIT_IMAGE;
  }
  // A recipe's station starts only on the image it pins.
  if (!o.imageSha256.empty() && checked.image->Sha256() != o.imageSha256) {
    std::fprintf(
        stderr, "brevant-cli: %s\n",
        TerminalSafe(PinMismatchText(o.file, checked.image->Sha256(), o.imageSha256)).c_str());
    return EXIT_IMAGE;
  }
  // Until the station runs, an interruption ends the wait under way (for the
  // spool's lock) and the start.
  std::atomic<int> startInterrupted{0};
  auto startRegistration = std::make_unique<RunRegistration>(
      [&startInterrupted](int code) { startInterrupted.store(code); });
  // Every port is this station's alone for its whole life, and its records
  // can be written, before the first board.
  const PortClaims claims = ClaimPorts(o.ports);
  if (claims.exitCode != 0) {
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(claims.error).c_str());
    return claims.exitCode;
  }
  std::string records = o.logPath.empty() ? std::string() : CheckUpdateLog(o.logPath);
  if (records.empty() && o.stamp && !o.serialFile.empty()) records = CheckSerialFile(o.serialFile);
  if (!records.empty()) {
    std::fprintf(stderr, "brevant-cli: %s; the station takes no board without its records\n",
                 TerminalSafe(records).c_str());
    return EXIT_RECORDS;
  }
  // --records: the store is there, its schema is this program's, and what
  // the spool still holds is sent, before the first board.
  RecordsStart store = StartRecords(
      o.recordsUrl, {[&startInterrupted] { return startInterrupted.load(); }, SayOnStderr, {}});
  if (store.exitCode != 0) {
    std::fprintf(
        stderr, "brevant-cli: %s%s\n", TerminalSafe(store.error).c_str(),
        store.exitCode == EXIT_RECORDS ? "; the station takes no board without its records" : "");
    return store.exitCode;
  }
  if (const int code = startInterrupted.load()) {
    std::fprintf(stderr, "brevant-cli: %s before the first board\n",
                 code == 143 ? "terminated" : "interrupted");
    return code;
  }
  std::vector<BoardJob> jobs;
  for (const std::string& port : o.ports) {
    jobs.push_back(JobFor(o, port));
    jobs.back().image = checked.image;
    if (store.keeper) TakeNumbersFrom(*store.keeper, o, jobs.back());
  }
  // A station runs for hours, also as a background job or a service: the
  // terminal never stops it, and one it shares from the background gets none
  // of its lines (they belong in the file its output is sent to).
  KeepRunningInTheBackground();
  const TerminalRole outRole = RoleOf(stdout);
  const TerminalRole keysRole = RoleOf(stdin);
  StationOptions options;
  if (o.json) {
    // Standard output holds the event stream alone; the lines go to standard
    // error, never drawn in place.
    options.events = stdout;
    options.out = RoleOf(stderr) == TerminalRole::kBackground ? nullptr : stderr;
  } else {
    options.out = outRole == TerminalRole::kBackground ? nullptr : stdout;
    options.outIsTerminal = outRole == TerminalRole::kForeground;
    options.colour = ColourWanted(outRole);
  }
  options.columns = [] { return TerminalColumns(stdout); };
  options.quiet = o.quiet;
  options.detail = o.verbose;
  options.logPath = o.logPath;
  // Keys from the terminal only in its foreground; from a pipe as they come.
  options.keysFd = keysRole == TerminalRole::kBackground ? -1 : fileno(stdin);
  options.keysOffered = keysRole == TerminalRole::kForeground;
  options.retries = o.retries;
  options.records = store.keeper.get();
  options.recordsUrl = o.recordsUrl;
  // The ports' live state, for a dashboard: on a connection of its own, so
  // a slow store holds neither the boards nor their records.
  std::unique_ptr<records::PortStateWriter> liveState;
  if (store.keeper) {
    if (const records::RecordsUrlParse url = records::ParseRecordsUrl(o.recordsUrl); url.url) {
      liveState = std::make_unique<records::PortStateWriter>(records::MakeRecordsStore(*url.url));
      options.liveState = liveState.get();
    }
  }
  // Its ports, for their last state: `stopped` once the station ends.
  std::vector<records::PortStateRow> stoppedRows;
  for (const BoardJob& j : jobs) {
    records::PortStateRow row;
    row.station = j.tags.station;
    row.port = j.port;
    row.state = "stopped";
    stoppedRows.push_back(std::move(row));
  }
  Station station(std::move(jobs), options);
  HandleSecondInterrupt();
  RunRegistration registration([&](int code) { station.Interrupt(code); });
  startRegistration.reset();
  if (const int code = startInterrupted.load()) station.Interrupt(code);
  const StationOutcome outcome = station.Run();
  int exitCode = outcome.exitCode;
  // A dashboard tells a station that ended from one that was lost. With the
  // store away (lost, or busy past its bound) the last states cannot be
  // written: the station does not sit out the store's bounds for them.
  if (liveState) {
    if (store.keeper->Lost()) liveState->Interrupt();
    liveState->Finish(stoppedRows);
  }
  if (store.keeper && store.keeper->Lost()) {
    // Ended while the store was away: one last try to send what waits.
    const records::SyncOutcome sync = store.keeper->Sync();
    records::SpoolContent waiting;
    if (!sync.status.Ok() && store.keeper->SpoolFile().Read(waiting).empty() &&
        !waiting.unsent.empty()) {
      std::fprintf(stderr,
                   "brevant-cli: %zu records wait in the spool %s (%s); `brevant-cli records sync "
                   "%s` sends them\n",
                   waiting.unsent.size(), TerminalSafe(store.keeper->SpoolFile().Path()).c_str(),
                   TerminalSafe(sync.status.message).c_str(),
                   TerminalSafe(records::ShownRecordsUrl(o.recordsUrl)).c_str());
      if (exitCode == 0) exitCode = EXIT_RECORDS;
    }
  }
  if (!o.quiet && options.out != nullptr) {
    std::fprintf(options.out, "%u ok, %u failed", outcome.ok, outcome.failed);
    if (outcome.hooksFailed > 0)
      std::fprintf(options.out, ", %u hooks failed", outcome.hooksFailed);
    std::fprintf(options.out, "\n");
  }
  return exitCode;
}

}  // namespace brevant::cli
