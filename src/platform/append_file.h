#pragma once
// Appending records to a file that several processes share (a production
// line's update log): each call adds its bytes in one piece at the end of
// the file, never interleaved with another writer's, creating the file when
// it does not exist.
// Backends: posix/append_file.cpp (O_APPEND with an exclusive flock around
// one write); win32/append_file.cpp (FILE_APPEND_DATA with a lock on the
// whole file around one WriteFile).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brevant::platform {

// `path` is UTF-8. Returns 0, or the system error code of what failed.
std::uint32_t AppendToFile(const std::string& path, std::string_view bytes);

// What a guarded append found.
enum class AppendProblem : std::uint8_t {
  kNone,
  kSystem,       // opening, reading or writing failed: `systemError`
  kNotRegular,   // a FIFO, a device, a directory, a link: never opened for writing
  kNotALog,      // not empty and its last line is no JSON line
  kNoWriteBit,   // no write permission bit, for anyone (root included)
  kLockTimeout,  // another process held the lock for the whole wait
  kCancelled,    // the caller ended the wait for the lock
  kNoFolder,     // missing, and its folder does not exist (CheckLogFile)
};
struct AppendOutcome {
  AppendProblem problem = AppendProblem::kNone;
  std::uint32_t systemError = 0;
};

// Appends one JSON line to a log: only to a regular file (never through a
// link: a folder on the way may be one, the log's own name may not) that is
// missing (then created), empty, or ends in a JSON line, and that has a write
// permission bit. The lock is waited for at
// most `lockWait`, and `cancelled` (when given) is asked while it is: true
// ends the wait (kCancelled). Otherwise nothing is written. POSIX checks all
// of this; the Windows backend appends as AppendToFile does.
AppendOutcome AppendLogLine(const std::string& path, std::string_view line,
                            std::chrono::milliseconds lockWait,
                            const std::function<bool()>& cancelled = {});

// Before the first record: whether AppendLogLine could append to `path`
// now, lock aside. A missing file needs a folder that exists and may be
// written. Nothing is created, locked or written.
AppendOutcome CheckLogFile(const std::string& path);

}  // namespace brevant::platform
