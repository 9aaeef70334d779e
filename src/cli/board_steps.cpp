/*
 * Handles what surrounds the flashing of one board: waiting for its port to appear, and logging
 * the result. Both functions work with a FlashOutcome. AwaitBoardPort fills it in only when it
 * returns false, and LogBoard copies it into a log record.
 */
#include "cli/board_steps.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/port_list_text.h"
#include "cli/update_log.h"
#include "platform/port_presence.h"

namespace brevant::cli {
namespace {

std::string SecondsText(double s) {
  char text[32];
  // %g drops trailing zeros, so 30.0 reads "30 s" and 2.5 reads "2.5 s".
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

}  // namespace

bool AwaitBoardPort(const std::string& port, double waitSeconds, WaitClock& clock,
                    const std::function<int()>& interrupted,
                    const std::function<void(const std::string&)>& say, FlashOutcome& outcome) {
  // Without a waiting time the port is not looked for at all, so true does not prove it is there.
  if (waitSeconds <= 0) return true;
  const auto present = [&] { return platform::SerialPortPresent(port); };
  if (present()) return true;
  say("waiting up to " + SecondsText(waitSeconds) + " for port " + port);
  // Rounded up so that a tiny wait does not become zero: 0.0004 s gives 1 ms.
  const auto limit =
      std::chrono::milliseconds(static_cast<long long>(std::ceil(waitSeconds * 1000)));
  switch (WaitForPort(present, limit, clock)) {
    case PortWaitResult::Present:
      return true;
    case PortWaitResult::TimedOut:
      outcome.exitCode = EXIT_PORT;
      outcome.result = ResultName(EXIT_PORT);
      outcome.message = "port " + port + " did not appear within " + SecondsText(waitSeconds);
      return false;
    case PortWaitResult::Cancelled:
      break;
  }
  // A cancelled wait takes its exit code from the caller, with 130 standing in when that is 0. By
  // shell convention these codes are 128 plus the signal number.
  const int code = interrupted();
  outcome.exitCode = code != 0 ? code : 130;
  outcome.result = "interrupted";
  outcome.message = std::string(outcome.exitCode == 143 ? "terminated" : "interrupted") +
                    " while waiting for port " + port + "; nothing was sent";
  return false;
}

std::string LogBoard(const std::string& path, const FlashJob& job, const FlashOutcome& outcome,
                     double seconds, const std::vector<platform::PortInfo>& listed) {
  UpdateLogRecord r;
  // The time of logging, not of the start; the duration comes from the caller.
  r.time = std::chrono::system_clock::now();
  r.port = job.port;
  r.stableName = StableNameOf(job.port, listed);
  r.executeText = outcome.executeText;
  r.file = job.file;
  r.size = outcome.size;
  r.checksum = outcome.checksum;
  r.fileSha256 = outcome.fileSha256;
  r.result = outcome.result;
  r.exitCode = outcome.exitCode;
  r.seconds = seconds;
  return AppendUpdateLog(path, r);
}

}  // namespace brevant::cli
