/*
 * Ties a run to the records store at its start, when a serial number is drawn and after each
 * attempt. StartRecords parses the URL, gets a checked spool from OpenSpool and hands store and
 * spool to a RecordsKeeper. TakeNumbersFrom gives a job the callback that draws its number and
 * asks the keeper who holds it. StoreRecordSink::Keep builds the record with RecordOf, passes it
 * to the keeper and translates the answer for the caller. The callbacks refer to the keeper, so it
 * must outlive the jobs.
 */
#include "cli/records/board_records.h"

#include <cstdio>

#include "brevant_version.h"
#include "cli/list/port_list_text.h"
#include "cli/terminal/safe_text.h"
#include "records/records_url.h"
#include "records/store_rules.h"
#include "update/exit_codes.h"
#include "update/image_check.h"

namespace brevant::cli {

namespace {

std::string InterruptedAtStartText(int exitCode, const std::string& what) {
  // 143 is 128 + 15, the exit code for SIGTERM; other codes, such as 130 for Ctrl-C, read as
  // "interrupted".
  return std::string(exitCode == 143 ? "terminated" : "interrupted") + " while " + what +
         "; no board was touched";
}

}  // namespace

void SayOnStderr(const std::string& line) {
  std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(line).c_str());
}

SpoolOpen OpenSpool(const std::string& urlText, const records::RecordsUrl& url,
                    const StartWait& wait) {
  SpoolOpen open;
  // The callback is optional; without one the code stays 0 and the wait is never cancelled from
  // here.
  const auto code = [&] { return wait.interrupted ? wait.interrupted() : 0; };
  const records::SpoolPlace place =
      records::SpoolPlaceFor(urlText, url, records::StateEnvironmentNow());
  if (place.path.empty()) {
    open.exitCode = EXIT_RECORDS;
    open.error = place.error;
    return open;
  }
  records::Spool spool(place.path);
  const records::SpoolCheck check =
      spool.Check([&] { return code() != 0; },
                  [&] {
                    if (wait.say) {
                      wait.say("waiting for the lock of the records spool " + place.path +
                               ", which another process holds (at most " +
                               std::to_string(records::kSpoolLockWait.count() / 1000) +
                               " s; Ctrl-C ends the wait)");
                    }
                  });
  if (check.problem == records::SpoolProblem::kCancelled) {
    // An interruption keeps its own exit code instead of EXIT_RECORDS, and the flag lets the
    // caller tell it from a spool that failed.
    open.exitCode = code();
    open.interrupted = true;
    open.error = InterruptedAtStartText(open.exitCode,
                                        "waiting for the lock of the records spool " + place.path);
    return open;
  }
  if (check.problem != records::SpoolProblem::kNone) {
    open.exitCode = EXIT_RECORDS;
    open.error = check.error;
    return open;
  }
  // Runs after the check, so records from earlier places go only into a spool that passed it. The
  // first takeover that fails refuses the start.
  for (const std::string& earlier : place.earlier) {
    if (std::string why = records::TakeOverSpool(spool, earlier); !why.empty()) {
      open.exitCode = EXIT_RECORDS;
      open.error = why;
      return open;
    }
  }
  // Set only at the very end, so a caller that finds a spool here knows that the check and every
  // takeover succeeded.
  open.spool = std::move(spool);
  return open;
}

RecordsStart StartRecords(const std::string& recordsUrl, const StartWait& wait) {
  RecordsStart start;
  // No URL means no records are wanted: a missing keeper without an error is a normal result, not
  // a failure.
  if (recordsUrl.empty()) return start;
  const records::RecordsUrlParse url = records::ParseRecordsUrl(recordsUrl);
  if (!url.url) {
    start.exitCode = EXIT_USAGE;
    start.error = url.error;
    return start;
  }
  SpoolOpen spool = OpenSpool(recordsUrl, *url.url, wait);
  if (!spool.spool) {
    start.exitCode = spool.exitCode;
    start.interrupted = spool.interrupted;
    start.error = spool.error;
    return start;
  }
  auto keeper = std::make_unique<records::RecordsKeeper>(records::MakeRecordsStore(*url.url),
                                                         std::move(*spool.spool));
  // Lends the caller a pointer to the keeper while Start runs. It is withdrawn straight
  // afterwards, before the returns below that destroy the keeper, so the caller must not use it
  // past the second call.
  if (wait.made) wait.made(keeper.get());
  const records::StoreResult r = keeper->Start();
  if (wait.made) wait.made(nullptr);
  // An interruption while the store was reached ends the start there.
  if (const int code = wait.interrupted ? wait.interrupted() : 0; code != 0) {
    start.exitCode = code;
    start.interrupted = true;
    start.error = InterruptedAtStartText(code, "reaching the records store");
    return start;
  }
  if (!r.Ok()) {
    start.exitCode = EXIT_RECORDS;
    start.interrupted = r.problem == records::StoreProblem::kInterrupted;
    start.error = r.message;
    return start;
  }
  start.keeper = std::move(keeper);
  return start;
}

void TakeNumbersFrom(records::RecordsKeeper& keeper, const IdentityOptions& o, BoardJob& job) {
  if (!o.stamp) return;
  // One number, one board: a number another board holds in the store (a
  // serial file's, or the pool's beside a serial file elsewhere) is refused
  // before the erase.
  const auto held = [&keeper](SerialTake take, bool fromPool) {
    // A take that already failed passes through with its own problem and error; there is no number
    // to ask the store about.
    if (!take.number) return take;
    std::optional<records::TakenNumber> holder;
    const records::StoreResult r = keeper.NumberHolder(*take.number, fromPool, holder);
    // A store that cannot answer refuses the number just as a known holder does. In both cases the
    // number is reset, so a caller that tests `number` cannot go on with it.
    if (!r.Ok() || holder) {
      take.problem = r.problem == records::StoreProblem::kInterrupted ? SerialProblem::kCancelled
                                                                      : SerialProblem::kUnusable;
      take.error =
          r.Ok() ? records::HeldNumberText(*take.number, holder->station, holder->port) : r.message;
      take.number.reset();
    }
    return take;
  };
  if (!o.serialFile.empty()) {
    // The callback runs after this function has returned, so it owns copies of the file name and
    // of `held`; only the keeper is reached by reference.
    job.takeSerial = [held, file = o.serialFile](const SerialTakeOptions& options) {
      return held(TakeSerialNumber(file, options), false);
    };
    return;
  }
  // Station and port are copied now instead of capturing `job`, so the callback does not depend on
  // where the job lives later, and later changes to these fields do not reach it.
  job.takeSerial = [&keeper, held, station = job.tags.station,
                    port = job.port](const SerialTakeOptions& options) {
    SerialTake take;
    const records::NumberTake got = keeper.TakeNumber(station, port);
    if (!got.number) {
      // Interrupted while waiting for the store: as an interrupted wait for
      // the serial file's lock, nothing is erased.
      take.problem = got.status.problem == records::StoreProblem::kInterrupted
                         ? SerialProblem::kCancelled
                         : SerialProblem::kUnusable;
      take.error = got.status.message;
      return take;
    }
    // A number the stamp cannot hold is spent: the pool never moves back.
    if (options.refuse) {
      if (std::string why = options.refuse(*got.number); !why.empty()) {
        take.problem = SerialProblem::kTooLarge;
        take.error = why + " (number " + std::to_string(*got.number) +
                     " of the pool is spent, and shows as void)";
        return take;
      }
    }
    take.number = got.number;
    // Even a number fresh from the pool is checked for a holder, since a serial file may have
    // given the same number to another board.
    return held(take, true);
  };
}

records::AttemptRecord RecordOf(const BoardJob& job, const BoardOutcome& outcome,
                                std::chrono::system_clock::time_point started,
                                const std::vector<platform::PortInfo>& listed) {
  using namespace std::chrono;
  records::AttemptRecord r;
  // Each call makes a new id, so call this once per attempt; a second call would describe the same
  // attempt as another record.
  r.id = records::NewRecordId();
  r.station = job.tags.station;
  r.port = job.port;
  r.stableName = StableNameOf(job.port, listed);
  r.lot = job.tags.lot;
  r.operatorName = job.tags.operatorName;
  r.executeText = outcome.executeText;
  r.file = AbsoluteFileName(job.file);
  r.fileSha256 = outcome.fileSha256;
  r.imageSha256 = outcome.imageSha256;
  r.size = outcome.size;
  r.checksum = outcome.checksum;
  r.serial = outcome.serial;
  r.result = outcome.result;
  r.exitCode = outcome.exitCode;
  r.message = outcome.message;
  r.startedMs = duration_cast<milliseconds>(started.time_since_epoch()).count();
  // The end is the moment the record is built, so build it as soon as the attempt is over; the
  // start comes from the caller.
  r.endedMs = records::NowMs();
  // A flash or gang run's port is a board of one attempt; a station's
  // board carries its key through its attempts.
  r.boardKey = job.tags.boardKey.empty() ? records::NewRecordId() : job.tags.boardKey;
  r.attempt = static_cast<int>(job.attempt);
  r.final = outcome.lastAttempt;
  r.toolVersion = BREVANT_VERSION;
  return r;
}

std::string RecordWaitsText(const records::KeepOutcome& kept, const std::string& spool,
                            const std::string& url) {
  // Without a spooled copy there is nothing for a later sync to send, so the text offers no
  // command.
  if (!kept.spooled) {
    return "the board's record was lost: " + kept.message;
  }
  return "the records store did not take the board's record (" + kept.message +
         "); it waits in the spool " + spool + ", and `brevant-cli records sync " +
         records::ShownRecordsUrl(url) + "` sends it";
}

RecordKept StoreRecordSink::Keep(const BoardJob& job, const BoardOutcome& outcome,
                                 std::chrono::system_clock::time_point started) {
  const records::KeepOutcome kept = keeper_.Keep(RecordOf(job, outcome, started, listed_));
  // Comes before the plain success test, because a duplicate is also spooled and stored and would
  // otherwise pass as kept.
  if (kept.spooled && kept.stored && kept.duplicate) {
    return {RecordKeeping::kRefused, kept.message};
  }
  if (kept.spooled && kept.stored) return {};
  std::string why = RecordWaitsText(kept, keeper_.SpoolFile().Path(), url_);
  // Tested before Lost(), so an interruption is reported as such even when the store also counts
  // as lost.
  if (kept.spooled && kept.interrupted) return {RecordKeeping::kInterrupted, std::move(why)};
  if (kept.spooled && keeper_.Lost()) return {RecordKeeping::kSpooled, std::move(why)};
  // Two cases are left: the record never reached the spool, or it waits there although the keeper
  // does not regard the store as lost.
  return {RecordKeeping::kRefused, std::move(why)};
}

}  // namespace brevant::cli
