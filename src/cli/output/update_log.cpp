/*
 * Formats an attempt as one JSON line and has the platform layer append it under a lock.
 * UpdateLogLine builds the text, with UtcTimestamp and DateFromDays supplying the time without the
 * C library's calendar functions. AppendUpdateLog and CheckUpdateLog both word their problems
 * through LogProblemText, the latter replacing its opening because no board has run yet.
 */
#include "cli/output/update_log.h"

#include <cstdio>

#include "cli/output/json_text.h"
#include "platform/append_file.h"
#include "platform/system_error.h"
#include "update/exit_codes.h"
#include "update/failure_text.h"

namespace brevant::cli {
namespace {

struct CivilDate {
  long long year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// The proleptic Gregorian date of a day counted from 1970-01-01.
CivilDate DateFromDays(long long days) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years that begin in March the leap day comes
  // last, so it shifts no other month.
  days += 719468;
  // Division truncates toward zero, so negative days are lowered first to round down; `dayOfEra`
  // then stays within 0 to 146096.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // `mp` counts months from March as 0, so January and February are 10 and 11 and belong to the
  // next calendar year. For 1970-01-01 `dayOfYear` is 306, `mp` 10, the day 1, the month 1 and the
  // year 1969 + 1.
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time.time_since_epoch()).count();
  const long long msPerDay = 86'400'000;
  long long days = ms / msPerDay;
  long long rest = ms % msPerDay;
  // A time before 1970 leaves a negative remainder: -1 ms gives day 0 and rest -1, which become
  // day -1 and 86399999, printed as 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += msPerDay;
    --days;
  }
  const CivilDate d = DateFromDays(days);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", d.year, d.month,
                d.day, rest / 3'600'000, rest / 60'000 % 60, rest / 1000 % 60, rest % 1000);
  return text;
}

// Text values go through JsonString, which escapes line breaks, so a message of several lines
// still makes one log line.
std::string UpdateLogLine(const UpdateLogRecord& r) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  std::string j = "{\"time\":" + JsonString(UtcTimestamp(r.time));
  j += ",\"port\":" + JsonString(r.port);
  j += ",\"stable_name\":" + JsonString(r.stableName);
  j += ",\"execute_text\":" + JsonString(r.executeText);
  j += ",\"file\":" + JsonString(r.file);
  j += ",\"file_sha256\":" + JsonString(r.fileSha256);
  j += ",\"image_sha256\":" + JsonString(r.imageSha256);
  j += ",\"size\":" + std::to_string(r.size);
  j += ",\"checksum\":" + JsonString(ChecksumText(r.checksum));
  j += ",\"result\":" + JsonString(r.result);
  j += ",\"exit_code\":" + std::to_string(r.exitCode);
  j += ",\"retryable\":" + std::string(Retryable(r.exitCode) ? "true" : "false");
  j += ",\"seconds\":" + std::string(seconds);
  // The test is for presence, not value: serial number 0 is written like any other.
  if (r.serial) j += ",\"serial\":" + std::to_string(*r.serial);
  if (!r.message.empty()) j += ",\"message\":" + JsonString(r.message);
  j += ",\"attempt\":" + std::to_string(r.attempt);
  j += ",\"station\":" + JsonString(r.station);
  if (!r.lot.empty()) j += ",\"lot\":" + JsonString(r.lot);
  if (!r.operatorName.empty()) j += ",\"operator\":" + JsonString(r.operatorName);
  // `hookExit` is 0 by default, so it is written only beside a hook's name; alone it would read as
  // a hook that succeeded.
  if (!r.hook.empty()) {
    j += ",\"hook\":" + JsonString(r.hook) + ",\"hook_exit\":" + std::to_string(r.hookExit);
  }
  j += ",\"version\":" + JsonString(r.version);
  return j + "}\n";
}

namespace {

std::string LogProblemText(const std::string& path, const platform::AppendOutcome& o) {
  using platform::AppendProblem;
  const std::string t = "nothing was written to the update log " + path + ": ";
  switch (o.problem) {
    case AppendProblem::kNone:
      return {};
    case AppendProblem::kNotRegular:
      return t + "not a regular file (a FIFO, a device, a directory or a link)";
    case AppendProblem::kNotALog:
      return t + "the file is not empty and does not end in a JSON line, so it is no update log";
    case AppendProblem::kNoWriteBit:
      return t + "the file has no write permission bit";
    case AppendProblem::kLockTimeout:
      return t + "another process held its lock for " +
             std::to_string(kLogLockWait.count() / 1000) + " s";
    case AppendProblem::kCancelled:
      return t + "the wait for its lock was interrupted";
    case AppendProblem::kNoFolder:
      return t + "its folder does not exist";
    case AppendProblem::kSystem:
      break;
  }
  return t + platform::SystemErrorText(o.systemError);
}

}  // namespace

std::string AppendUpdateLog(const std::string& path, const UpdateLogRecord& record,
                            const std::function<bool()>& cancelled) {
  return LogProblemText(
      path, platform::AppendLogLine(path, UpdateLogLine(record), kLogLockWait, cancelled));
}

std::string CheckUpdateLog(const std::string& path) {
  const platform::AppendOutcome o = platform::CheckLogFile(path);
  if (o.problem == platform::AppendProblem::kNone) return {};
  std::string text = LogProblemText(path, o);
  // Said before any board: nothing could be written yet.
  const std::string head = "nothing was written to the update log " + path + ": ";
  // The cut is by length, so `head` has to match the opening used in LogProblemText character for
  // character; then only the reason is left.
  return "the update log " + path + " cannot be written: " + text.substr(head.size());
}

}  // namespace brevant::cli
