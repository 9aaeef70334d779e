#include "cli/flash/flash_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "cli/flash/flash_json.h"
#include "cli/gang/gang_command.h"
#include "cli/interrupts.h"
#include "cli/options/recipe.h"
#include "cli/options/usage_error.h"
#include "cli/output/json_output.h"
#include "cli/output/log_record_sink.h"
#include "cli/output/update_log.h"
#include "cli/port_claim.h"
#include "cli/records/board_records.h"
#include "cli/run_registration.h"
#include "cli/terminal/terminal_output.h"
#include "cli/terminal/terminal_role.h"
#include "cli/terminal/terminal_width.h"
#include "image/firmware_image.h"
#include "platform/host_name.h"
#include "platform/serial_ports.h"
#include "settings/utf8_path.h"
#include "trace/trace.h"
#include "update/board_attempt.h"
#include "update/exit_codes.h"
#include "update/image_check.h"
#include "update/image_stamp.h"

namespace brevant::cli {

BoardJob JobFor(const BoardRunOptions& o, const std::string& port) {
  BoardJob job;
  job.port = port;
  job.file = o.file;
  job.connectTimeoutMs = o.connectTimeoutMs;
  job.raw = o.raw;
  job.base = o.base;
  job.expect = o.expect;
  job.stamp = o.stamp;
  job.serialFile = o.serialFile;
  job.pinnedSha256 = o.imageSha256;
  job.frames = o.verbose >= 2;
  job.tags.station = o.stationName.empty() ? platform::HostName() : o.stationName;
  job.tags.lot = o.lot;
  job.tags.operatorName = o.operatorName;
  job.hooks = o.hooks;
  return job;
}

BoardJob JobFor(const FlashOptions& o, const std::string& port) {
  BoardJob job = JobFor(static_cast<const BoardRunOptions&>(o), port);
  job.readIntervalMs = o.readIntervalMs;
  job.stayInDfu = o.stayInDfu;
  return job;
}

std::string StampUsageError(const BoardRunOptions& o) {
  if (!o.stamp) return {};
  if (!CheckImageContent(o.file, o.raw).problem.empty()) return {};
  // The stamp's address is an offset in the image as sent, from APROM's first byte.
  const CheckedImage checked = LoadCheckedImage(o.file, o.raw, o.base);
  if (!checked.image) return {};
  return CheckStampPlace(*o.stamp, checked.image->Bytes(), o.stampOver);
}

namespace {

// flash on one port (`flash`), or leave-dfu; returns the exit code.
int RunOnPort(const FlashOptions& o, bool flash) {
  std::FILE* out = o.json ? stderr : stdout;
  // --progress auto: the progress line is redrawn in place only in the
  // terminal's foreground.
  TerminalOutput terminal(out, ShownProgress(o.progress, RoleOf(out) == TerminalRole::kForeground),
                          o.quiet);
  terminal.SetColumns([out] { return TerminalColumns(out); });
  terminal.SetDetail(DetailLines(o.verbose, std::chrono::steady_clock::now()));
  BoardJob job = JobFor(o, o.port);
  job.onLastAnswer = [] { HoldInterrupts(); };
  BoardOutcome outcome;
  RecordsStart records;  // before the registration, which may reach its keeper to the end
  // One registration for the whole run: an interruption goes to the step
  // under way (the wait for the store, for the port, the session); once the
  // session has returned, its result is final and the JSON and the log line
  // are written whatever arrives, so a late one only ends the wait for the
  // record's store or the log's lock.
  std::atomic<int> interrupted{0};
  std::mutex liveMutex;
  BoardAttempt* live = nullptr;
  records::RecordsKeeper* keeper = nullptr;  // the store an interruption ends the waits of
  RunRegistration registration([&](int code) {
    std::lock_guard lock(liveMutex);
    interrupted.store(code);
    if (live) {
      live->Interrupt(code);
    } else if (keeper) {
      keeper->Interrupt();
    }
  });
  const auto reachInterruptions = [&](records::RecordsKeeper* k) {
    std::lock_guard lock(liveMutex);
    keeper = k;
    if (keeper && interrupted.load() != 0) keeper->Interrupt();
  };
  // --records: the spool can be written and the store is there with this
  // program's schema before the device is touched; the board's number comes
  // from its pool. An interruption ends the wait for the spool's lock and
  // for the store.
  if (flash) {
    records = StartRecords(
        o.recordsUrl, {[&] { return interrupted.load(); },
                       [&](const std::string& line) { terminal.Line(line); }, reachInterruptions});
    if (records.exitCode != 0) {
      terminal.Error(records.error);
      outcome.Fail(
          records.interrupted ? InterruptionOf(interrupted.load()) : FailureOf(records.exitCode),
          records.error);
      if (o.json) WriteJson(FlashJson(job, outcome));
      return outcome.exitCode;
    }
    if (records.keeper) TakeNumbersFrom(*records.keeper, o, job);
    reachInterruptions(nullptr);  // from here the attempt takes interruptions
  }
  // Before anything is waited for or sent: the port is this run's alone (no
  // station, flash or gang holds it), and the log can take the record.
  const PortClaims claims = ClaimPorts({o.port});
  bool ready = claims.exitCode == 0;
  bool logUsable = true;
  if (!ready) {
    outcome.Fail(FailureOf(claims.exitCode), claims.error);
  } else if (flash && !o.logPath.empty()) {
    if (std::string problem = CheckUpdateLog(o.logPath); !problem.empty()) {
      ready = false;
      logUsable = false;
      outcome.Fail(BoardFailure::kRecords, std::move(problem));
    }
  }
  if (!ready) terminal.Error(outcome.message);
  const std::vector<platform::PortInfo> listed = flash && (!o.logPath.empty() || records.keeper)
                                                     ? platform::EnumComPorts()
                                                     : std::vector<platform::PortInfo>{};
  std::optional<StoreRecordSink> store;
  if (records.keeper) store.emplace(*records.keeper, o.recordsUrl, listed);
  std::optional<LogRecordSink> log;
  if (flash && !o.logPath.empty() && logUsable) log.emplace(o.logPath, listed);
  BoardAttempt attempt(
      job, terminal,
      {store ? &*store : nullptr, log ? &*log : nullptr, SpooledRecord::kFailsTheBoard},
      flash ? o.waitSeconds : 0, flash ? AttemptKind::kFlash : AttemptKind::kLeaveDfu);
  {
    std::lock_guard lock(liveMutex);
    live = &attempt;
    if (const int code = interrupted.load()) attempt.Interrupt(code);
  }
  // A port another run holds, or a log that cannot take the line: the
  // board is not touched, and the attempt is only recorded.
  outcome = ready ? attempt.Run() : attempt.RecordOnly(outcome);
  {
    std::lock_guard lock(liveMutex);
    live = nullptr;
  }
  // The recipe's hook, after the result: a failed one is an error line,
  // the board's result as it was.
  if (outcome.hook) {
    if (outcome.hook->failed) {
      terminal.Error(outcome.hook->words);
    } else {
      terminal.Line(outcome.hook->words);
    }
  }
  if (o.json) WriteJson(FlashJson(job, outcome));
  return outcome.exitCode;
}

}  // namespace

std::string RunUsageError(BoardRunOptions& o, std::optional<int>& recipeRetries) {
  const RecipeUse recipe = UseRecipe(o);
  if (!recipe.problem.empty()) return recipe.problem;
  recipeRetries = recipe.retries;
  if (std::string e = StampUsageError(o); !e.empty()) return e;
  return SameDeviceError(o.ports);
}

int RunFlash(FlashOptions o) {
  std::optional<int> recipeRetries;  // a station's
  if (const std::string e = RunUsageError(o, recipeRetries); !e.empty()) {
    std::fprintf(stderr, "%s", UsageErrorText(e, "flash").c_str());
    return EXIT_USAGE;
  }
  return o.ports.size() > 1 ? RunGang(o) : RunOnPort(o, true);
}

int RunLeaveDfu(const LeaveDfuOptions& o) {
  // A board's run of nothing but the port and what is shown.
  FlashOptions run;
  static_cast<PortOptions&>(run) = o;
  static_cast<OutputOptions&>(run) = o;
  return RunOnPort(run, false);
}

}  // namespace brevant::cli
