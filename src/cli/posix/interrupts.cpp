#include "cli/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

namespace brevant::cli {
namespace {

std::atomic<bool> g_held{false};

}  // namespace

void HoldInterrupts() {
  g_held.store(true);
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
    bool handled = false;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (g_held.load()) continue;
      const int code = 128 + sig;
      if (handled) _exit(code);
      handled = true;
      handler(code);
    }
  }).detach();
}

void IgnoreBrokenPipe() {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace brevant::cli
