#pragma once
// A line held in memory: the caller sets the view and the units' histories,
// and each change wakes the readers. For tests, the benchmark and the page's
// picture; the dashboard itself reads the records store.
//
// Threads: any thread may set while others read and wait.

#include <condition_variable>
#include <map>
#include <mutex>

#include "dashboard/production_line_source.h"

namespace brevant::dashboard {

class MemoryProductionLineSource final : public ProductionLineSource {
 public:
  // The whole view (its nowMs is replaced by the reader's).
  void SetView(ProductionLineView view);
  // One tile, added or replaced (by station and port).
  void SetTile(const PortTile& tile);
  void SetHistory(std::uint64_t serial, std::vector<UnitAttempt> attempts);
  // The next Read fails with `message` (empty: reads work again).
  void SetFailure(std::string message);

  SourceStatus Read(std::int64_t nowMs, ProductionLineView& out) override;
  SourceStatus History(std::uint64_t serial, std::vector<UnitAttempt>& out) override;
  std::uint64_t WaitForChange(std::uint64_t seen, Deadline deadline) override;
  void Wake() override;

 private:
  void Changed();  // under mutex_

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t changes_ = 0;
  std::uint64_t wakes_ = 0;
  ProductionLineView view_;
  std::map<std::uint64_t, std::vector<UnitAttempt>> histories_;
  std::string failure_;
};

}  // namespace brevant::dashboard
