#include "cli/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

namespace brevant::cli {
namespace {

std::atomic<int> g_handledMax{1};  // interruptions passed to the handler

}  // namespace

void HandleSecondInterrupt() {
  g_handledMax.store(2);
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
      const int code = 128 + sig;
      if (handled >= g_handledMax.load()) _exit(code);
      ++handled;
      handler(code);
    }
  }).detach();
}

void IgnoreBrokenPipe() {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace brevant::cli
