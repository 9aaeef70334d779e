#pragma once
// The line, read once per change and handed to every open page. One thread
// waits on the source (ProductionLineSource::WaitForChange); on a change, and at
// least every `refresh` (the chart's hours move on, a station that came
// back is seen), it reads the line once and makes its JSON, at most once per
// kMinReadInterval. Each page's
// event stream waits here for a message newer than the one it sent, so 20
// pages cost one read per change, and a page that is slow to take its
// messages only skips to the newest: it holds up nobody.
//
// Threads: Start runs the reading thread; WaitNext and Latest from any
// thread; Stop (or the destructor) ends the thread and wakes every waiter.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "dashboard/production_line_source.h"

namespace brevant::dashboard {

// The feed reads the line at most this often, however often it changes.
inline constexpr std::chrono::milliseconds kMinReadInterval{200};

// Milliseconds since 1970, UTC: the wall clock the line is read at.
using WallClock = std::function<std::int64_t()>;
std::int64_t SystemWallClock();

struct FeedMessage {
  std::uint64_t number = 0;  // 1, 2, ... in the order made
  std::string json;          // the line (production_line_json.h), or {"problem":S}
};

enum class FeedWait { kMessage, kTimedOut, kStopped };

class LiveFeed {
 public:
  LiveFeed(ProductionLineSource& source, WallClock clock, std::chrono::milliseconds refresh);
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // Reads the line once, then follows it on a thread of its own.
  void Start();
  void Stop();

  // A message newer than `seen` into `out`, waiting for it until `deadline`.
  FeedWait WaitNext(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                    FeedMessage& out);
  FeedMessage Latest();

 private:
  void Follow(std::uint64_t seen);
  void ReadProductionLine();
  void Publish(std::string json);

  ProductionLineSource& source_;
  const WallClock clock_;
  const std::chrono::milliseconds refresh_;
  std::mutex mutex_;
  std::condition_variable published_;
  FeedMessage latest_;
  bool stopping_ = false;
  std::mutex stopMutex_;  // one Stop joins the thread
  std::thread thread_;
};

}  // namespace brevant::dashboard
