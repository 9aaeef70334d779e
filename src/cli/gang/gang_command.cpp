#include "cli/gang/gang_command.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/flash/flash_command.h"
#include "cli/gang/gang_flash.h"
#include "cli/output/json_output.h"
#include "cli/output/json_text.h"
#include "cli/output/update_log.h"
#include "cli/port_claim.h"
#include "cli/records/board_records.h"
#include "cli/run_registration.h"
#include "cli/terminal/safe_text.h"
#include "cli/terminal/terminal_role.h"
#include "cli/terminal/terminal_width.h"
#include "trace/trace.h"
#include "update/exit_codes.h"

namespace brevant::cli {

int RunGang(const FlashOptions& o) {
  // Until the boards start, an interruption ends the wait under way (for
  // the spool's lock) and the run.
  std::atomic<int> startInterrupted{0};
  auto startRegistration = std::make_unique<RunRegistration>(
      [&startInterrupted](int code) { startInterrupted.store(code); });
  // Before any board: every port is this run's alone, and the log can take
  // the records.
  const PortClaims claims = ClaimPorts(o.ports);
  std::string refusal = claims.error;
  int refusedWith = claims.exitCode;
  if (refusedWith == 0 && !o.logPath.empty()) {
    refusal = CheckUpdateLog(o.logPath);
    if (!refusal.empty()) refusedWith = EXIT_RECORDS;
  }
  // --records: the store is there and its schema is this program's before
  // any board is touched; the boards' numbers come from its pool.
  RecordsStart store;
  if (refusedWith == 0) {
    store = StartRecords(
        o.recordsUrl, {[&startInterrupted] { return startInterrupted.load(); }, SayOnStderr, {}});
    refusal = store.error;
    refusedWith = store.exitCode;
  }
  if (refusedWith != 0) {
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(refusal).c_str());
    if (o.json) {
      WriteJson("{\"result\":" + JsonString(ResultName(refusedWith)) +
                ",\"exit_code\":" + std::to_string(refusedWith) +
                ",\"message\":" + JsonString(refusal) + ",\"boards\":[]}");
    }
    return refusedWith;
  }
  std::vector<BoardJob> jobs;
  for (const std::string& port : o.ports) {
    jobs.push_back(JobFor(o, port));
    if (store.keeper) TakeNumbersFrom(*store.keeper, o, jobs.back());
  }
  GangOptions options;
  options.out = o.json ? stderr : stdout;
  const TerminalRole role = RoleOf(options.out);
  options.progress = ShownProgress(o.progress, role == TerminalRole::kForeground);
  options.colour = ColourWanted(role);
  options.columns = [out = options.out] { return TerminalColumns(out); };
  options.quiet = o.quiet;
  options.detail = o.verbose;
  options.waitSeconds = o.waitSeconds;
  options.logPath = o.logPath;
  options.records = store.keeper.get();
  options.recordsUrl = o.recordsUrl;
  GangFlash gang(std::move(jobs), options);
  // The registration lasts until the JSON is written: once the boards are
  // done, an interruption is taken and does nothing.
  std::atomic<bool> over{false};
  RunRegistration registration([&](int code) {
    if (!over.load()) gang.Interrupt(code);
  });
  // One that came while the run started stops the boards before they begin.
  startRegistration.reset();
  if (const int code = startInterrupted.load()) gang.Interrupt(code);
  const GangOutcome outcome = gang.Run();
  over.store(true);
  if (o.json) WriteJson(GangJson(outcome));
  return outcome.exitCode;
}

}  // namespace brevant::cli
