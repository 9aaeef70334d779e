#pragma once
// The line as the records store keeps it (records/production_line_state.h): the ports'
// live state and the attempts, on SQLite or PostgreSQL. Two connections:
// one reads the line and the units' histories (any thread, one at a time),
// the other only waits for the store to say the line changed (the feed's
// thread), so a page's search never waits behind that wait.
//
// A store that cannot be read makes Read fail with its message (the page
// says so); the waiting connection is made again after a loss, every
// kReconnectMs, and each loss and return counts as a change.

#include <atomic>
#include <memory>
#include <mutex>

#include "dashboard/production_line_source.h"
#include "records/production_line_state.h"
#include "records/records_store.h"

namespace brevant::dashboard {

struct ProductionLineSettings {
  std::string lot;  // the totals of this lot; empty: of the shift
  std::int64_t shiftMs = 8 * 3'600'000;
  std::int64_t retireMs = kRetireAfterMs;  // a station silent this long leaves the page
};

inline constexpr int kReconnectMs = 2000;

class StoreProductionLineSource final : public ProductionLineSource {
 public:
  // Both stores connected, their schema checked.
  StoreProductionLineSource(std::unique_ptr<records::RecordsStore> reader,
                            std::unique_ptr<records::RecordsStore> waiter,
                            ProductionLineSettings settings);

  SourceStatus Read(std::int64_t nowMs, ProductionLineView& out) override;
  SourceStatus History(std::uint64_t serial, std::vector<UnitAttempt>& out) override;
  std::uint64_t WaitForChange(std::uint64_t seen, Deadline deadline) override;
  void Wake() override;

 private:
  std::mutex readerMutex_;
  std::unique_ptr<records::RecordsStore> reader_;
  std::unique_ptr<records::RecordsStore> waiter_;  // the feed's thread only
  const ProductionLineSettings settings_;
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::uint64_t> wakes_{0};
  bool waiterLost_ = false;
  Deadline nextReconnect_{};
};

// What the store's query asks for the line.
records::ProductionLineQuery ProductionLineQueryOf(const ProductionLineSettings& settings);
// The store's figures as the page's view, at the store's clock
// (snapshot.nowMs). Pure.
ProductionLineView ProductionLineViewOf(const records::ProductionLineSnapshot& snapshot,
                                        const ProductionLineSettings& settings);

}  // namespace brevant::dashboard
