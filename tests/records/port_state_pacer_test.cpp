// The pacing of a station's live state: at most one write per port per
// 250 ms (4 a second), the latest state winning, a heartbeat after 2 s
// without a write; time is the test's.

#include <gtest/gtest.h>

#include <string>

#include "records/port_state_pacer.h"

namespace brevant::records {
namespace {

using Clock = PortStatePacer::Clock;
using std::chrono::milliseconds;

const Clock::time_point kT0{std::chrono::hours(1)};

PortStateRow Row(const std::string& port, const std::string& state, int percent = 0) {
  PortStateRow r;
  r.station = "st-1";
  r.port = port;
  r.state = state;
  r.percent = percent;
  return r;
}

TEST(PortStatePacer, ProgressIsCoalescedToFourWritesASecondPerPort) {
  PortStatePacer pacer;
  std::vector<int> written;  // the percents that reached the store
  // A board reporting its progress every 10 ms for 2 s, the writer taking
  // what is due every 10 ms.
  for (int ms = 0; ms <= 2000; ms += 10) {
    pacer.Set(Row("p0", "flashing", ms / 20));
    for (const PacedWrite& w : pacer.Take(kT0 + milliseconds(ms))) {
      EXPECT_TRUE(w.changed);
      written.push_back(w.row.percent);
    }
  }
  // 0 ms, then one every 250 ms: 9 writes in 2 s, each the latest.
  EXPECT_EQ(written, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100}));
}

TEST(PortStatePacer, EachPortHasItsOwnPace) {
  PortStatePacer pacer;
  pacer.Set(Row("p0", "flashing", 1));
  EXPECT_EQ(pacer.Take(kT0).size(), 1u);
  pacer.Set(Row("p0", "flashing", 2));
  pacer.Set(Row("p1", "flashing", 1));
  // p1 was never written: at once; p0 waits for its slot.
  const auto due = pacer.Take(kT0 + milliseconds(10));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].row.port, "p1");
  EXPECT_EQ(pacer.Next(), kT0 + milliseconds(250));
  EXPECT_TRUE(pacer.Take(kT0 + milliseconds(249)).empty());
  const auto later = pacer.Take(kT0 + milliseconds(250));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].row.percent, 2);
}

TEST(PortStatePacer, AnIdlePortBeatsEveryTwoSecondsAndAChangeAfterALongWaitGoesAtOnce) {
  PortStatePacer pacer;
  EXPECT_EQ(pacer.Next(), std::nullopt);  // no port yet: nothing to wait for
  pacer.Set(Row("p0", "waiting"));
  ASSERT_EQ(pacer.Take(kT0).size(), 1u);
  // The same state again is no change.
  pacer.Set(Row("p0", "waiting"));
  EXPECT_EQ(pacer.Next(), kT0 + milliseconds(2000));
  EXPECT_TRUE(pacer.Take(kT0 + milliseconds(1999)).empty());
  for (int beat = 1; beat <= 3; ++beat) {
    const auto at = kT0 + milliseconds(2000 * beat);
    const auto due = pacer.Take(at);
    ASSERT_EQ(due.size(), 1u) << beat;
    EXPECT_FALSE(due[0].changed);
    EXPECT_EQ(due[0].row.state, "waiting");
    EXPECT_EQ(pacer.Next(), at + milliseconds(2000));
  }
  // A board comes 1 s after the last beat: written at once, as a change.
  pacer.Set(Row("p0", "flashing"));
  EXPECT_EQ(pacer.Next(), kT0 + milliseconds(6250));
  const auto due = pacer.Take(kT0 + milliseconds(7000));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_TRUE(due[0].changed);
  EXPECT_EQ(due[0].row.state, "flashing");
}

TEST(PortStatePacer, AWriteThatFailedGoesAgainAsAChangeUnlessANewerOneCame) {
  struct Case {
    const char* name;
    bool newer;
    int percent;  // written next
  };
  for (const Case c : {Case{"the same", false, 10}, Case{"a newer", true, 20}}) {
    SCOPED_TRACE(c.name);
    PortStatePacer pacer;
    pacer.Set(Row("p0", "flashing", 10));
    const auto lost = pacer.Take(kT0);
    ASSERT_EQ(lost.size(), 1u);
    pacer.Unwritten(lost[0]);
    if (c.newer) pacer.Set(Row("p0", "flashing", 20));
    const auto again = pacer.Take(kT0 + milliseconds(250));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].changed);
    EXPECT_EQ(again[0].row.percent, c.percent);
  }
}

}  // namespace
}  // namespace brevant::records
