/*
 * Copies an attempt from its job and outcome into an UpdateLogRecord and appends it to the update
 * log. LogRecordSink::Keep calls LogBoard with a callback that reads the sink's atomic flag;
 * Interrupt sets the flag and Resume clears it, so another thread can end the wait for the log's
 * lock.
 */
#include "cli/output/log_record_sink.h"

#include <chrono>

#include "brevant_version.h"
#include "cli/list/port_list_text.h"
#include "cli/output/update_log.h"
#include "update/board_wording.h"
#include "update/exit_codes.h"
#include "update/image_check.h"

namespace brevant::cli {

std::string LogBoard(const std::string& path, const BoardJob& job, const BoardOutcome& outcome,
                     const std::vector<platform::PortInfo>& listed,
                     const std::function<bool()>& cancelled) {
  UpdateLogRecord r;
  // The outcome is already known here, so this is the time the attempt ended, not when it began.
  r.time = std::chrono::system_clock::now();
  r.port = job.port;
  r.stableName = StableNameOf(job.port, listed);
  r.executeText = outcome.executeText;
  r.file = AbsoluteFileName(job.file);
  r.fileSha256 = outcome.fileSha256;
  r.imageSha256 = outcome.imageSha256;
  r.size = outcome.size;
  r.checksum = outcome.checksum;
  r.result = outcome.result;
  r.exitCode = outcome.exitCode;
  r.seconds = outcome.attemptSeconds;
  r.message = outcome.message;
  r.serial = outcome.serial;
  r.attempt = job.attempt;
  r.station = job.tags.station;
  r.lot = job.tags.lot;
  r.operatorName = job.tags.operatorName;
  r.version = BREVANT_VERSION;
  if (outcome.hook) {
    r.hook = outcome.hook->name;
    r.hookExit = outcome.hook->exitCode;
  }
  return AppendUpdateLog(path, r, cancelled);
}

RecordKept LogRecordSink::Keep(const BoardJob& job, const BoardOutcome& outcome,
                               std::chrono::system_clock::time_point /*started*/) {
  std::string error = LogBoard(path_, job, outcome, listed_, [this] { return cancelled_.load(); });
  if (error.empty()) return {};
  // An interrupted wait for the lock also ends up as kRefused; only the text tells it apart.
  return {RecordKeeping::kRefused, std::move(error)};
}

}  // namespace brevant::cli
