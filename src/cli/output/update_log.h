#pragma once
// The update log of `brevant-cli flash --log FILE`: one JSON object per
// line, one line per board and attempt, appended so that several processes
// can share one file: every run of brevant-cli on a board is one attempt and
// one line. What a production line keeps to trace which image went into
// which board, when, and how it ended.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brevant::cli {

struct UpdateLogRecord {
  std::chrono::system_clock::time_point time;  // when the attempt ended
  std::string port;                            // as given on the command line
  std::string stableName;                      // /dev/serial/by-id/..., empty when none
  std::string executeText;                     // the device's execute text, empty if none came
  std::string file;                            // an absolute path
  std::string fileSha256;                      // of the file's image, empty when none was loaded
  std::string imageSha256;                     // of the image sent (its serial number stamped in)
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;  // written "0xE800", as on screen and in the JSON
  std::string result;          // "ok", "write", "timeout", ...
  int exitCode = 0;
  double seconds = 0;                   // the attempt's duration, as the JSON's "seconds"
  std::string message;                  // why it failed, as the JSON's "message"; empty on success
  std::optional<std::uint64_t> serial;  // --serial-file: the board's number, kept when it failed
  unsigned attempt = 1;                 // which attempt at this board, from 1 (--retries)
  std::string station;                  // --station, the host name by default
  std::string lot;                      // --lot; left out when empty
  std::string operatorName;             // --operator; left out when empty
  std::string version;                  // of the program that wrote it
  // The recipe's hook after the board's last attempt: "on-ok" or "on-fail"
  // and its exit code (board_hook.h); left out when none ran.
  std::string hook;
  int hookExit = 0;
};

// "2026-12-16T04:16:36.250Z": UTC with milliseconds.
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

// The record as one JSON line, line end included.
std::string UpdateLogLine(const UpdateLogRecord& record);

// How long the log's lock is waited for before the line is given up.
inline constexpr std::chrono::milliseconds kLogLockWait{2000};

// Appends the record's line to `path` (created when missing): only to a
// regular file that is empty or ends in a JSON line and has a write
// permission bit (platform::AppendLogLine). The lock is waited for at most
// kLogLockWait, and while `cancelled` (when given) says false. Returns an
// empty text, or what went wrong (then nothing was written).
std::string AppendUpdateLog(const std::string& path, const UpdateLogRecord& record,
                            const std::function<bool()>& cancelled = {});

// Before the first board: whether a line could be appended to `path` now
// (the same tests, the lock aside; a missing file needs its folder). Empty,
// or why not.
std::string CheckUpdateLog(const std::string& path);

}  // namespace brevant::cli
