#include "cli/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

namespace brevant::cli {
namespace {

std::atomic<int> handledMax{1};  // interruptions passed to the handler
std::atomic<void (*)()> beforeExit{nullptr};
std::atomic<bool> held{false};  // the result is being written: signals wait

}  // namespace

void HoldInterrupts() {
  held.store(true);
}

void HandleSecondInterrupt() {
  handledMax.store(2);
}

void BeforeForcedExit(void (*restore)()) {
  beforeExit.store(restore);
}

void WatchInterrupts(std::function<void(int exitCode)> onInterrupt) {
  // Blocked here, in the first thread, and so in every thread made later:
  // only the watcher takes these signals, synchronously, with sigwait.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, handler = std::move(onInterrupt)] {
    int handled = 0;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (held.load()) continue;
      const int code = 128 + sig;
      if (handled >= handledMax.load()) {
        if (auto* restore = beforeExit.load()) restore();
        _exit(code);
      }
      ++handled;
      handler(code);
    }
  }).detach();
}

void IgnoreBrokenPipe() {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace brevant::cli
