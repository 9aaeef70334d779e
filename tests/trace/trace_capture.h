#pragma once
// Collects every composed trace line while it lives, and lets a test wait
// for a line.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace.h"

namespace brevant::test {

class TraceCapture {
 public:
  TraceCapture() {
    previous_ = SetTraceSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      cv_.notify_all();
    });
  }
  ~TraceCapture() { SetTraceSink(std::move(previous_)); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  int CountStartingWith(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return CountLocked(prefix);
  }

  // Waits until `count` lines start with `prefix`; false after `limit`.
  bool WaitFor(std::string_view prefix, int count = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return CountLocked(prefix) >= count; });
  }

 private:
  int CountLocked(std::string_view prefix) const {
    int n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  TraceSink previous_;
};

}  // namespace brevant::test
