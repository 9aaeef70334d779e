/*
 * Runs the two jobs on a records store that need no board: making or upgrading its schema and
 * pool, and sending what this machine's spool still holds. Both first turn the URL into a store
 * through StoreFor, so a refused URL ends with the usage exit code before any spool is opened.
 * Sync then opens the spool, which can mean waiting for its lock, and hands store and spool to a
 * keeper that does the sending.
 */
#include "cli/records/records_command.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "cli/records/board_records.h"
#include "cli/run_registration.h"
#include "cli/terminal/safe_text.h"
#include "records/records_keeper.h"
#include "records/records_store.h"
#include "records/records_url.h"
#include "update/exit_codes.h"

namespace brevant::cli {
namespace {

// The URL checked: empty with the exit code and its message said, else the store.
std::unique_ptr<records::RecordsStore> StoreFor(const std::string& recordsUrl, int& exitCode) {
  const records::RecordsUrlParse url = records::ParseRecordsUrl(recordsUrl);
  if (!url.url) {
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(url.error).c_str());
    exitCode = EXIT_USAGE;
    return nullptr;
  }
  return records::MakeRecordsStore(*url.url);
}

}  // namespace

int RunRecordsInit(const RecordsInitOptions& o) {
  int exitCode = 0;
  // exitCode is written only when StoreFor returns null, so it is read on that path alone.
  auto store = StoreFor(o.recordsUrl, exitCode);
  if (!store) return exitCode;
  const records::InitReport report = store->Init({o.firstSerial, o.lastSerial});
  if (!report.status.Ok()) {
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(report.status.message).c_str());
    return EXIT_RECORDS;
  }
  const std::string url = TerminalSafe(records::ShownRecordsUrl(o.recordsUrl));
  // Equality is tested before the 0 case: 0 to 2 prints a new schema, 1 to 2 an upgrade, 2 to 2
  // neither.
  if (report.versionBefore == report.versionAfter) {
    std::printf("%s: schema version %d, already this program's\n", url.c_str(),
                report.versionAfter);
  } else if (report.versionBefore == 0) {
    std::printf("%s: made the schema, version %d\n", url.c_str(), report.versionAfter);
  } else {
    std::printf("%s: upgraded the schema from version %d to %d\n", url.c_str(),
                report.versionBefore, report.versionAfter);
  }
  for (const std::string& line : report.done) std::printf("  %s\n", TerminalSafe(line).c_str());
  return EXIT_OK;
}

int RunRecordsSync(const RecordsSyncOptions& o) {
  int exitCode = 0;
  auto store = StoreFor(o.recordsUrl, exitCode);
  if (!store) return exitCode;
  // An interruption while the spool's lock is waited for ends the wait.
  std::atomic<int> interrupted{0};
  // The callback holds a reference to interrupted, which is declared first so that it outlives the
  // registration.
  RunRegistration registration([&](int code) { interrupted.store(code); });
  // The result of this second parse is used unchecked because StoreFor has already accepted the
  // same string. The `made` callback stays empty, as no keeper exists yet.
  SpoolOpen opened = OpenSpool(o.recordsUrl, *records::ParseRecordsUrl(o.recordsUrl).url,
                               {[&] { return interrupted.load(); }, SayOnStderr, {}});
  if (!opened.spool) {
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(opened.error).c_str());
    return opened.exitCode;
  }
  // Store and spool are moved from here, so the path below is asked of the keeper.
  records::RecordsKeeper keeper(std::move(store), std::move(*opened.spool));
  const records::SyncOutcome sync = keeper.Sync();
  const std::string spool = TerminalSafe(keeper.SpoolFile().Path());
  // Skipped lines bring a warning only; the exit code depends on sync.status.
  if (sync.damaged) {
    std::fprintf(stderr,
                 "warning: %zu line(s) of the spool %s are no record (cut short when a process "
                 "died while writing); they are skipped\n",
                 sync.damaged, spool.c_str());
  }
  if (!sync.status.Ok()) {
    std::fprintf(stderr, "brevant-cli: %s; %zu record(s) sent, %zu still wait in %s\n",
                 TerminalSafe(sync.status.message).c_str(), sync.sent, sync.left, spool.c_str());
    return EXIT_RECORDS;
  }
  std::printf("%zu record(s) sent from the spool %s; none waits\n", sync.sent, spool.c_str());
  return EXIT_OK;
}

}  // namespace brevant::cli
