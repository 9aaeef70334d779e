#pragma once
// How a board (or a run) ended, as one typed value: each failure's exit
// code, its result name (the JSON "result", the update log's, a record's in
// the store) and what the exit code means, in one table. The exit codes of
// exit_codes.h, the help's list of exit codes, Retryable, every "write,
// exit 7" on a screen, in `report` and on the dashboard are read from it;
// the README's and the manual page's tables of exit codes are held to it by
// tests/update/board_failure_test.cpp.
//
// Two failures may share an exit code (a refused system mode is exit 5 like
// a board that never answered the DFU switch, with its own result name);
// the first row of a code is the one its code stands for.

#include <array>
#include <string>
#include <string_view>

namespace brevant {

enum class BoardFailure {
  kNone,         // ok
  kOther,        // an error no other row names (the dashboard's module not loaded)
  kUsage,        // a command line the program cannot take
  kImage,        // the image file cannot be used
  kPort,         // the port cannot be opened
  kConnect,      // no answer to the DFU switch, or DFU mode left
  kSystemMode,   // the device's system mode takes no update
  kErase,        // the device refused the erase
  kWrite,        // the device refused a block
  kTimeout,      // the device stopped answering, answered what was not sent, or restarted
  kDevice,       // the execute text matches no --expect
  kRecords,      // a record cannot be read or written
  kInterrupted,  // Ctrl-C
  kTerminated,   // a termination request
};

struct FailureRow {
  BoardFailure failure;
  int exitCode;
  const char* result;
  // Worth another attempt at the same board (a station's --retries).
  bool retryable;
  // Whether a JSON object or a record ever says it (a usage error ends the
  // run before any is written).
  bool inJson;
  // What the exit code means, as the help's list says it (empty: the row
  // shares its code with the one above it, or the help does not list it).
  const char* words;
};

inline constexpr std::array<FailureRow, 14> kFailures{{
    {BoardFailure::kNone, 0, "ok", false, true, "success"},
    {BoardFailure::kOther, 1, "error", false, false, ""},
    {BoardFailure::kUsage, 2, "usage", false, false, "usage error"},
    {BoardFailure::kImage, 3, "image", false, true,
     "the image cannot be used (cannot be loaded, its content does not fit its name, too big "
     "for the device), or a serial number too large for --stamp"},
    {BoardFailure::kPort, 4, "port", false, true,
     "the port cannot be opened (missing, no permission, busy: another program or another "
     "brevant-cli has it, a station included)"},
    {BoardFailure::kConnect, 5, "connect", false, true,
     "the device did not answer the DFU switch, or reports a system mode that forbids the "
     "update (nothing erased)"},
    {BoardFailure::kSystemMode, 5, "system_mode", false, true, ""},
    {BoardFailure::kErase, 6, "erase", true, true, "the device refused the erase"},
    {BoardFailure::kWrite, 7, "write", true, true, "the device refused a block"},
    {BoardFailure::kTimeout, 8, "timeout", true, true,
     "the device stopped answering during the update, answered a request that was not sent, "
     "or restarted"},
    {BoardFailure::kDevice, 9, "device", false, true,
     "the device's execute text matches no --expect (nothing erased, DFU mode switched off "
     "again)"},
    {BoardFailure::kRecords, 10, "records", false, true,
     "a record cannot be read or written: the serial file cannot give a number (holds none, "
     "cannot be read or written, or another process held its lock for 2 s; nothing erased), "
     "the update log cannot take the board's line, or the records store is unreachable, was "
     "lost, has no number left, has an older schema, or another board holds the number; a "
     "station stopped for its records"},
    {BoardFailure::kInterrupted, 130, "interrupted", false, true, "interrupted (Ctrl-C)"},
    {BoardFailure::kTerminated, 143, "interrupted", false, true, "terminated"},
}};

constexpr const FailureRow& RowOf(BoardFailure f) {
  for (const FailureRow& row : kFailures)
    if (row.failure == f) return row;
  return kFailures[1];
}

constexpr int ExitCodeOf(BoardFailure f) {
  return RowOf(f).exitCode;
}
constexpr const char* ResultOf(BoardFailure f) {
  return RowOf(f).result;
}

// The failure an exit code stands for (its first row); kOther for a code
// no row has.
constexpr BoardFailure FailureOf(int exitCode) {
  for (const FailureRow& row : kFailures)
    if (row.exitCode == exitCode) return row.failure;
  return BoardFailure::kOther;
}

// A run interrupted by this signal's exit code (130 Ctrl-C, 143 a
// termination request; 0: Ctrl-C).
constexpr BoardFailure InterruptionOf(int exitCode) {
  return exitCode == ExitCodeOf(BoardFailure::kTerminated) ? BoardFailure::kTerminated
                                                           : BoardFailure::kInterrupted;
}

// "write, exit 7": how a failure is named wherever people read it (inline:
// the dashboard's module names failures without linking the update core).
inline std::string ResultAndExit(std::string_view result, int exitCode) {
  return std::string(result) + ", exit " + std::to_string(exitCode);
}

// The help's list: "Exit codes:" and one entry per code, its words wrapped
// at 80 columns.
std::string ExitCodesHelp();

}  // namespace brevant
