#pragma once
// The window's thread of a test: the thread that makes it. Its Wake() is the
// wake a window queue (or a controller) is given; Serve() then plays the
// toolkit's event loop: it runs `drain` each time a wake has come, until
// `done` holds or the safety limit (for a broken test) passes. Nothing
// sleeps: the thread waits for the next wake.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace brevant::test {

class TestWindowThread {
 public:
  // Any thread: one wake, as a toolkit's posted call; always posted.
  std::function<bool()> Wake() {
    return [this] {
      {
        std::lock_guard lock(mutex_);
        ++wakes_;
      }
      woken_.notify_all();
      return true;
    };
  }

  // The wakes so far.
  std::uint64_t Wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

  // Runs `drain` once, then again after every wake, until `done` holds;
  // false when the limit passes first.
  bool Serve(const std::function<void()>& drain, const std::function<bool()>& done,
             int limitMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      std::uint64_t seen = Wakes();
      drain();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!woken_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) break;
    }
    drain();
    return done();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  std::uint64_t wakes_ = 0;
};

}  // namespace brevant::test
