#pragma once
// The runs an interruption (Ctrl-C, a termination request) goes to. While a
// RunRegistration lives, an interruption calls its stop function with the
// exit code it calls for (130 or 143); with none registered, an interruption
// ends the process at once. OnInterrupt is what cli/interrupts.h calls.

#include <functional>

namespace brevant::cli {

// While it lives, an interruption calls `stop` with the exit code it calls for.
class RunRegistration {
 public:
  explicit RunRegistration(std::function<void(int)> stop);
  ~RunRegistration();
  RunRegistration(const RunRegistration&) = delete;
  RunRegistration& operator=(const RunRegistration&) = delete;

 private:
  const std::function<void(int)> stop_;
};

// Tells every registered run of an interruption (any thread).
void OnInterrupt(int exitCode);

}  // namespace brevant::cli
