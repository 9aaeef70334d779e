#include "update/exit_codes.h"

namespace brevant {

const char* ResultName(int exitCode) {
  switch (exitCode) {
    case EXIT_OK:
      return "ok";
    case EXIT_USAGE:
      return "usage";
    case EXIT_IMAGE:
      return "image";
    case EXIT_PORT:
      return "port";
    case EXIT_CONNECT:
      return "connect";
    case EXIT_ERASE:
      return "erase";
    case EXIT_WRITE:
      return "write";
    case EXIT_TIMEOUT:
      return "timeout";
    case EXIT_DEVICE:
      return "device";
    case EXIT_RECORDS:
      return "records";
    default:
      return "error";
  }
}

bool Retryable(int exitCode) {
  return exitCode == EXIT_ERASE || exitCode == EXIT_WRITE || exitCode == EXIT_TIMEOUT;
}

}  // namespace brevant
