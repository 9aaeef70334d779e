#pragma once
// Exit codes of brevant-cli, and the failure class each stands for.

namespace brevant {

enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_FAILURE_OTHER = 1,
  EXIT_USAGE = 2,
  EXIT_IMAGE = 3,     // the image file cannot be used
  EXIT_PORT = 4,      // the port cannot be opened
  EXIT_CONNECT = 5,   // no execute information after SW Connect, DFU mode left, or a
                      // system mode that takes no update
  EXIT_ERASE = 6,     // the device refused the erase
  EXIT_WRITE = 7,     // the device refused a block
  EXIT_TIMEOUT = 8,   // the device stopped answering during the update, answered a
                      // request that was not sent, or restarted
  EXIT_DEVICE = 9,    // the device's execute text matches no --expect (nothing erased)
  EXIT_RECORDS = 10,  // a record (the serial file, the update log) cannot be read or
                      // written, or its lock was not had in time (a serial number not had:
                      // nothing erased)
};

// "ok", "usage", "image", "port", "connect", "erase", "write", "timeout", "device", "records",
// "error".
const char* ResultName(int exitCode);

// Whether another attempt at the same board can end otherwise: a refused
// erase or block, or a device that stopped answering or restarted (exit 6, 7
// and 8), can pass on a second try; an image, a port, a device that is not
// the one expected or a record that cannot be kept (and every other code)
// fails the same way again. A station's --retries, the "retryable" field of
// the JSON and of the update log all take it from here.
bool Retryable(int exitCode);

}  // namespace brevant
