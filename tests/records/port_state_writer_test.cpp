// The writer of a station's live state against a store that is slow or
// lost: setting a state never waits for the store, only the latest state
// follows a slow write, and a lost store is tried again and then written
// to as a change. Waits for the store's events, never for time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "records/port_state_writer.h"

namespace brevant::records {
namespace {

using std::chrono::milliseconds;

constexpr auto kPatience = std::chrono::seconds(10);

// What the writer sees of a store: its writes, held while `hold` is set,
// and failures on demand.
struct StoreSide {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<PortStateRow> rows;
  bool inWrite = false;
  bool hold = false;
  int failWrites = 0;    // the next writes that find the connection lost
  int failConnects = 0;  // the next connections refused
  int connects = 0;

  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kPatience, pred);
  }
};

class FakeStore final : public RecordsStore {
 public:
  explicit FakeStore(StoreSide& side) : side_(side) {}
  StoreResult Connect() override {
    std::lock_guard lock(side_.mutex);
    ++side_.connects;
    side_.cv.notify_all();
    if (side_.failConnects > 0) {
      --side_.failConnects;
      return {StoreProblem::kUnreachable, "refused"};
    }
    return {};
  }
  StoreResult WritePortState(const PortStateRow& row, bool) override {
    std::unique_lock lock(side_.mutex);
    side_.inWrite = true;
    side_.cv.notify_all();
    side_.cv.wait(lock, [this] { return !side_.hold; });
    side_.inWrite = false;
    if (side_.failWrites > 0) {
      --side_.failWrites;
      return {StoreProblem::kLost, "connection lost"};
    }
    side_.rows.push_back(row);
    side_.cv.notify_all();
    return {};
  }
  StoreResult CheckSchema() override { return {}; }
  InitReport Init(const PoolSpec&) override { return {}; }
  NumberTake TakeNumber(const std::string&, const std::string&) override { return {}; }
  StoreResult Insert(const AttemptRecord&) override { return {}; }
  StoreResult NumberHolder(std::uint64_t, bool, std::optional<TakenNumber>&) override { return {}; }
  StoreResult Attempts(const AttemptQuery&, std::vector<AttemptRecord>&) override { return {}; }
  StoreResult VoidNumbers(std::int64_t, std::vector<TakenNumber>&) override { return {}; }
  StoreResult ReadProductionLine(const ProductionLineQuery&, ProductionLineSnapshot&) override {
    return {};
  }
  StoreResult WaitForProductionLineChange(int, bool&) override { return {}; }
  void Interrupt() override {}
  void Resume() override {}

 private:
  StoreSide& side_;
};

PortStateRow Row(const std::string& state, int percent) {
  PortStateRow r;
  r.station = "st-1";
  r.port = "ttyUSB0";
  r.state = state;
  r.percent = percent;
  return r;
}

PortStateWriterOptions Fast(std::atomic<std::int64_t>& wall) {
  PortStateWriterOptions o;
  o.gap = milliseconds(1);
  o.heartbeat = std::chrono::hours(1);  // no heartbeat unless a test wants one
  o.firstRetry = milliseconds(1);
  o.longestRetry = milliseconds(2);
  o.wallMs = [&wall] { return wall.fetch_add(1000); };
  return o;
}

TEST(PortStateWriter, ASlowStoreHoldsNoSetterAndOnlyTheLatestStateFollows) {
  StoreSide side;
  std::atomic<std::int64_t> wall{1'000'000};
  PortStateWriter writer(std::make_unique<FakeStore>(side), Fast(wall));
  {
    std::lock_guard lock(side.mutex);
    side.hold = true;
  }
  writer.Set(Row("flashing", 0));
  ASSERT_TRUE(side.WaitFor([&] { return side.inWrite; }));
  // The store is stuck in a write: a board's progress still goes on.
  for (int percent = 1; percent <= 100; ++percent) writer.Set(Row("flashing", percent));
  writer.Set(Row("ok", 0));
  {
    std::lock_guard lock(side.mutex);
    side.hold = false;
  }
  side.cv.notify_all();
  ASSERT_TRUE(side.WaitFor([&] { return side.rows.size() >= 2; }));
  std::lock_guard lock(side.mutex);
  ASSERT_EQ(side.rows.size(), 2u);  // nothing queued up behind the slow write
  EXPECT_EQ(side.rows[1].state, "ok");
  EXPECT_GT(side.rows[1].changedMs, side.rows[0].changedMs);
}

TEST(PortStateWriter, ALostStoreIsTriedAgainAndTheStateWrittenAsAChange) {
  StoreSide side;
  std::atomic<std::int64_t> wall{1'000'000};
  PortStateWriterOptions o = Fast(wall);
  o.heartbeat = milliseconds(5);
  PortStateWriter writer(std::make_unique<FakeStore>(side), o);
  writer.Set(Row("waiting", 0));
  // Written, then a heartbeat: updated moves, changed stays.
  ASSERT_TRUE(side.WaitFor([&] { return side.rows.size() >= 2; }));
  {
    std::lock_guard lock(side.mutex);
    EXPECT_GT(side.rows[1].updatedMs, side.rows[0].updatedMs);
    EXPECT_EQ(side.rows[1].changedMs, side.rows[0].changedMs);
    side.failWrites = 1;
    side.failConnects = 2;
    side.rows.clear();
  }
  // The next heartbeat finds the store lost; two connections are refused;
  // the third writes the same state, which now counts as a change (the
  // station is back).
  ASSERT_TRUE(side.WaitFor([&] { return !side.rows.empty(); }));
  std::lock_guard lock(side.mutex);
  EXPECT_GE(side.connects, 4);  // the first, two refused, the one that worked
  EXPECT_EQ(side.rows[0].state, "waiting");
  EXPECT_EQ(side.rows[0].changedMs, side.rows[0].updatedMs);
  EXPECT_GE(writer.Written().failed, 1u);
}

}  // namespace
}  // namespace brevant::records
