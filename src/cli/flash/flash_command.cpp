#include "cli/flash/flash_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>

#include "cli/flash/board_attempt.h"
#include "cli/flash/flash_json.h"
#include "cli/interrupts.h"
#include "cli/output/json_output.h"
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
#include "update/exit_codes.h"
#include "update/image_check.h"
#include "update/image_stamp.h"

namespace brevant::cli {

BoardJob JobFor(const CliOptions& o, const std::string& port) {
  BoardJob job;
  job.port = port;
  job.file = o.file;
  job.connectTimeoutMs = o.connectTimeoutMs;
  job.readIntervalMs = o.readIntervalMs;
  job.stayInDfu = o.stayInDfu;
  job.raw = o.raw;
  job.expect = o.expect;
  job.stamp = o.stamp;
  job.serialFile = o.serialFile;
  job.pinnedSha256 = o.imageSha256;
  job.frames = o.verbose >= 2;
  job.tags.station = o.stationName.empty() ? platform::HostName() : o.stationName;
  job.tags.lot = o.lot;
  job.tags.operatorName = o.operatorName;
  return job;
}

std::string StampUsageError(const CliOptions& o) {
  if (!o.stamp) return {};
  if (!CheckImageContent(o.file, o.raw).problem.empty()) return {};
  auto image = std::make_unique<FirmwareImage>();
  image->ReadEveryFileAsRaw(o.raw);
  if (!image->LoadFirmwareImage(PathFromUtf8(o.file))) return {};
  return CheckStampPlace(*o.stamp,
                         std::span<const std::uint8_t>(
                             image->Buffer().data(),
                             std::min<std::size_t>(image->Info().size, image->Buffer().size())),
                         o.stampOver);
}

int RunOnPort(const CliOptions& o) {
  std::FILE* out = o.json ? stderr : stdout;
  // --progress auto: the progress line is redrawn in place only in the
  // terminal's foreground.
  TerminalOutput terminal(out, ShownProgress(o.progress, RoleOf(out) == TerminalRole::kForeground),
                          o.quiet);
  terminal.SetColumns([out] { return TerminalColumns(out); });
  terminal.SetDetail(DetailLines(o.verbose, std::chrono::steady_clock::now()));
  BoardJob job = JobFor(o, o.port);
  job.onLastAnswer = [] { HoldInterrupts(); };
  const bool flash = o.command == Command::kFlash;
  const auto start = std::chrono::steady_clock::now();
  const auto startedAt = std::chrono::system_clock::now();
  BoardOutcome outcome;
  RecordsStart records;  // before the registration, which may reach its keeper to the end
  // One registration for the whole run: an interruption goes to the step
  // under way (the wait for the store, for the port, the session); once the
  // session has returned, its result is final and the JSON and the log line
  // are written whatever arrives, so a late one only ends the wait for the
  // record's store or the log's lock.
  SteadyWaitClock clock;
  std::atomic<int> interrupted{0};
  std::atomic<int> afterwards{0};  // an interruption once the session returned
  std::mutex liveMutex;
  BoardUpdate* live = nullptr;
  records::RecordsKeeper* keeper = nullptr;  // the store an interruption ends the waits of
  bool over = false;
  RunRegistration registration([&](int code) {
    std::lock_guard lock(liveMutex);
    if (keeper) keeper->Interrupt();
    if (over) {
      afterwards.store(code);
      return;
    }
    interrupted.store(code);
    clock.Cancel();
    if (live) live->Interrupt(code);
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
        o, {[&] { return interrupted.load(); },
            [&](const std::string& line) { terminal.Line(line); }, reachInterruptions});
    if (records.exitCode != 0) {
      terminal.Error(records.error);
      outcome.exitCode = records.exitCode;
      outcome.result = ResultName(records.exitCode);
      if (records.interrupted) {
        outcome.exitCode = interrupted.load() != 0 ? interrupted.load() : 130;
        outcome.result = "interrupted";
      }
      outcome.message = records.error;
      if (o.json) WriteJson(FlashJson(job, outcome));
      return outcome.exitCode;
    }
    if (records.keeper) TakeNumbersFrom(*records.keeper, o, job);
    reachInterruptions(records.keeper.get());
  }
  // Before anything is waited for or sent: the port is this run's alone (no
  // station, flash or gang holds it), and the log can take the record.
  const PortClaims claims = ClaimPorts({o.port});
  bool ready = claims.exitCode == 0;
  bool logUsable = true;
  if (!ready) {
    outcome.exitCode = claims.exitCode;
    outcome.result = ResultName(claims.exitCode);
    outcome.message = claims.error;
  } else if (flash && !o.logPath.empty()) {
    if (std::string problem = CheckUpdateLog(o.logPath); !problem.empty()) {
      ready = false;
      logUsable = false;
      outcome.exitCode = EXIT_RECORDS;
      outcome.result = "records";
      outcome.message = std::move(problem);
    }
  }
  if (!ready) terminal.Error(outcome.message);
  bool portThere = ready;
  if (ready && flash && o.waitSeconds > 0) {
    portThere = AwaitBoardPort(
        o.port, o.waitSeconds, clock, [&] { return interrupted.load(); },
        [&](const BoardStep& step) { terminal.Step(step); }, outcome);
    if (!portThere) terminal.Error(outcome.message);
  }
  if (portThere) {
    BoardUpdate session(job, terminal);
    {
      std::lock_guard lock(liveMutex);
      live = &session;
      if (const int code = interrupted.load()) session.Interrupt(code);
    }
    outcome = flash ? session.Run() : session.LeaveDfu();
    std::lock_guard lock(liveMutex);
    live = nullptr;
  }
  {
    // The board's record is written as the board ended, interrupted or not;
    // only a later interruption ends the wait for its store.
    std::lock_guard lock(liveMutex);
    over = true;
    if (keeper) keeper->Resume();
  }
  outcome.attemptSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<platform::PortInfo> listed = flash && (!o.logPath.empty() || records.keeper)
                                                     ? platform::EnumComPorts()
                                                     : std::vector<platform::PortInfo>{};
  if (records.keeper) {
    const records::KeepOutcome kept =
        records.keeper->Keep(RecordOf(job, outcome, startedAt, listed));
    if (!kept.stored) {
      const std::string why =
          RecordWaitsText(kept, records.keeper->SpoolFile().Path(), o.recordsUrl);
      // The board's own failure comes first; a board that went well ends
      // with the records' code, so that a script notices, or the
      // interruption's, when one ended the wait for the store.
      if (kept.interrupted && kept.spooled) {
        FailForRecords(outcome, why, afterwards.load() != 0 ? afterwards.load() : 130);
        terminal.Error(outcome.message);
      } else if (outcome.exitCode == 0) {
        outcome.exitCode = EXIT_RECORDS;
        outcome.result = ResultName(EXIT_RECORDS);
        outcome.message = why;
        terminal.Error(why);
      } else {
        terminal.Warning(why);
      }
    }
  }
  if (flash && !o.logPath.empty() && logUsable) {
    const std::string error =
        LogBoard(o.logPath, job, outcome, listed, [&] { return afterwards.load() != 0; });
    if (!error.empty()) {
      FailForRecords(outcome, error, afterwards.load());
      terminal.Error(outcome.message);
    }
  }
  if (o.json) WriteJson(FlashJson(job, outcome));
  return outcome.exitCode;
}

}  // namespace brevant::cli
