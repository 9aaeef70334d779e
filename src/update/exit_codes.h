#pragma once
// Exit codes of brevant-cli, named for the failure each stands for; the
// codes, their result names and which are worth a retry are the failure
// table's (board_failure.h).

#include "update/board_failure.h"

namespace brevant {

enum ExitCode : int {
  EXIT_OK = ExitCodeOf(BoardFailure::kNone),
  EXIT_FAILURE_OTHER = ExitCodeOf(BoardFailure::kOther),
  EXIT_USAGE = ExitCodeOf(BoardFailure::kUsage),
  EXIT_IMAGE = ExitCodeOf(BoardFailure::kImage),
  EXIT_PORT = ExitCodeOf(BoardFailure::kPort),
  EXIT_CONNECT = ExitCodeOf(BoardFailure::kConnect),
  EXIT_ERASE = ExitCodeOf(BoardFailure::kErase),
  EXIT_WRITE = ExitCodeOf(BoardFailure::kWrite),
  EXIT_TIMEOUT = ExitCodeOf(BoardFailure::kTimeout),
  EXIT_DEVICE = ExitCodeOf(BoardFailure::kDevice),
  EXIT_RECORDS = ExitCodeOf(BoardFailure::kRecords),
};

// The result name of the failure an exit code stands for ("ok", "write",
// "interrupted" for 130 and 143, "error" for a code no failure has).
const char* ResultName(int exitCode);

// The causes worth another attempt at the same board (a station's
// --retries), by the table's retriable column: a refused erase or block, or
// a device that stopped answering; never an identity, a system mode, an
// image, a record or a port.
bool Retriable(int exitCode);

}  // namespace brevant
