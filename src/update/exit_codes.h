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

// Whether another attempt at the same board can end otherwise: a refused
// erase or block, or a device that stopped answering or restarted (exit 6, 7
// and 8: the table's retryable column), can pass on a second try; an image, a port, a device that
// is not the one expected or a record that cannot be kept (and every other code) fails the same way
// again. A station's --retries, the "retryable" field of the JSON and of the update log all take it
// from here.
bool Retryable(int exitCode);

}  // namespace brevant
