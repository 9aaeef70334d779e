#include "update/exit_codes.h"

namespace brevant {

const char* ResultName(int exitCode) {
  return ResultOf(FailureOf(exitCode));
}

bool Retriable(int exitCode) {
  return RowOf(FailureOf(exitCode)).retriable;
}

}  // namespace brevant
