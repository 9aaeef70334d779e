#include "cli/flash/board_attempt.h"

#include <chrono>
#include <cmath>

#include "brevant_version.h"
#include "cli/list/port_list_text.h"
#include "cli/output/update_log.h"
#include "platform/port_presence.h"
#include "update/board_wording.h"
#include "update/exit_codes.h"
#include "update/image_check.h"

namespace brevant::cli {

bool AwaitBoardPort(const std::string& port, double waitSeconds, WaitClock& clock,
                    const std::function<int()>& interrupted,
                    const std::function<void(const BoardStep&)>& say, BoardOutcome& outcome) {
  if (waitSeconds <= 0) return true;
  const auto present = [&] { return platform::SerialPortPresent(port); };
  // A port already there returns before `say`, so no waiting step is shown.
  if (present()) return true;
  say(step::WaitingForPort{port, waitSeconds});
  // Rounded up so that a tiny positive wait does not become zero: 0.0004 s is 0.4 ms and gives 1
  // ms.
  const auto limit =
      std::chrono::milliseconds(static_cast<long long>(std::ceil(waitSeconds * 1000)));
  switch (WaitForPort(present, limit, clock)) {
    case PortWaitResult::kPresent:
      return true;
    case PortWaitResult::kTimedOut:
      outcome.exitCode = EXIT_PORT;
      outcome.result = ResultName(EXIT_PORT);
      outcome.message = PortWaitTimedOutText(port, waitSeconds);
      return false;
    case PortWaitResult::kCancelled:
      break;
  }
  // The cancelled wait carries no code of its own, so it is asked for here. The exit code must be
  // set before the message, which is built from it.
  const int code = interrupted();
  outcome.exitCode = code != 0 ? code : 130;
  outcome.result = "interrupted";
  outcome.message = PortWaitInterruptedText(outcome.exitCode, port);
  return false;
}

std::string LogBoard(const std::string& path, const BoardJob& job, const BoardOutcome& outcome,
                     const std::vector<platform::PortInfo>& listed,
                     const std::function<bool()>& cancelled) {
  UpdateLogRecord r;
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
  return AppendUpdateLog(path, r, cancelled);
}

void FailForRecords(BoardOutcome& outcome, const std::string& logProblem, int interruptedCode) {
  // Built first because it quotes the exit code, result and message that the lines below
  // overwrite. A board that ended with 7 keeps that as "exit 7" in the new message.
  const std::string board =
      outcome.exitCode == 0 ? "the board itself was flashed"
                            : "the board itself failed (" + outcome.result + ", exit " +
                                  std::to_string(outcome.exitCode) + ": " + outcome.message + ")";
  // An `interruptedCode` of 0 means no interruption, and the failure is then the log's own.
  outcome.exitCode = interruptedCode != 0 ? interruptedCode : EXIT_RECORDS;
  outcome.result = interruptedCode != 0 ? "interrupted" : "records";
  outcome.message = logProblem + "; " + board;
}

}  // namespace brevant::cli
