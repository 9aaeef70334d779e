#include "update/exit_codes.h"

namespace brevant {

const char* ResultName(int exitCode) {
  return ResultOf(FailureOf(exitCode));
}

bool Retryable(int exitCode) {
  return RowOf(FailureOf(exitCode)).retryable;
}

}  // namespace brevant
