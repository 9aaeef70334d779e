#include "cli/run_registration.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/serial_device.h"

namespace brevant::cli {
namespace {

// The running flashes, told of an interruption; without one, an
// interruption ends the process at once.
std::mutex g_runsMutex;
std::vector<const std::function<void(int)>*> g_runs;

}  // namespace

void OnInterrupt(int exitCode) {
  std::lock_guard lock(g_runsMutex);
  if (g_runs.empty()) std::_Exit(exitCode);
  for (const auto* stop : g_runs) (*stop)(exitCode);
  // Then a network port being opened (a name being resolved, a connection
  // being made) gives up at once: the runs already know why.
  platform::CancelNetworkOpens();
}

RunRegistration::RunRegistration(std::function<void(int)> stop) : stop_(std::move(stop)) {
  std::lock_guard lock(g_runsMutex);
  g_runs.push_back(&stop_);
}

RunRegistration::~RunRegistration() {
  std::lock_guard lock(g_runsMutex);
  std::erase(g_runs, &stop_);
}

}  // namespace brevant::cli
