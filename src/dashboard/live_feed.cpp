#include "dashboard/live_feed.h"

#include "dashboard/production_line_json.h"
#include "dashboard/shown_text.h"

namespace brevant::dashboard {

std::int64_t SystemWallClock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

LiveFeed::LiveFeed(ProductionLineSource& source, WallClock clock, std::chrono::milliseconds refresh)
    : source_(source), clock_(std::move(clock)), refresh_(refresh) {}

LiveFeed::~LiveFeed() {
  Stop();
}

void LiveFeed::Start() {
  // The count of changes before the first read: a change during the read
  // is read again.
  const std::uint64_t seen = source_.WaitForChange(UINT64_MAX, std::chrono::steady_clock::now());
  ReadProductionLine();
  thread_ = std::thread([this, seen] { Follow(seen); });
}

void LiveFeed::ReadProductionLine() {
  ProductionLineView view;
  const SourceStatus s = source_.Read(clock_(), view);
  Publish(s.ok ? ProductionLineJson(view) : "{\"problem\":" + JsonText(s.message) + "}");
}

void LiveFeed::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    published_.notify_all();
  }
  source_.Wake();
  std::lock_guard lock(stopMutex_);
  if (thread_.joinable()) thread_.join();
}

void LiveFeed::Publish(std::string json) {
  std::lock_guard lock(mutex_);
  latest_.number += 1;
  latest_.json = std::move(json);
  published_.notify_all();
}

void LiveFeed::Follow(std::uint64_t seen) {
  for (;;) {
    {
      // At most one read per kMinReadInterval: a busy line's changes (32
      // ports' progress) are taken together in the next read.
      std::unique_lock lock(mutex_);
      published_.wait_for(lock, kMinReadInterval, [&] { return stopping_; });
      if (stopping_) return;
    }
    seen = source_.WaitForChange(seen, std::chrono::steady_clock::now() + refresh_);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // A change, or the refresh: either way the line is read again.
    ReadProductionLine();
  }
}

FeedWait LiveFeed::WaitNext(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                            FeedMessage& out) {
  std::unique_lock lock(mutex_);
  published_.wait_until(lock, deadline, [&] { return stopping_ || latest_.number != seen; });
  if (stopping_) return FeedWait::kStopped;
  if (latest_.number == seen) return FeedWait::kTimedOut;
  out = latest_;
  return FeedWait::kMessage;
}

FeedMessage LiveFeed::Latest() {
  std::lock_guard lock(mutex_);
  return latest_;
}

}  // namespace brevant::dashboard
