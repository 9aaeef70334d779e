/*
 * Checks the byte pacing with invented nanosecond times, so no test really waits. Begin sets the
 * start, Due tells how many bytes have had time to cross, and Take removes them from later
 * answers.
 */
#include "line_pacer.h"

#include <gtest/gtest.h>

namespace brevant::sim {
namespace {

constexpr std::int64_t MS = 1'000'000;

TEST(LinePacer, CarriesOneByteEveryTenBitTimes) {
  LinePacer line(115200);
  EXPECT_EQ(line.ByteNanos(), 86806);  // 10 / 115200 s, rounded up
  line.Begin(5 * MS);
  EXPECT_EQ(line.Due(5 * MS), 0u);
  EXPECT_EQ(line.Due(5 * MS + 86805), 0u);
  EXPECT_EQ(line.Due(5 * MS + 86806), 1u);
  EXPECT_EQ(line.Due(5 * MS + 10 * 86806), 10u);
  line.Take(10);
  EXPECT_EQ(line.Due(5 * MS + 10 * 86806), 0u);
  EXPECT_EQ(line.NextDueAt(), 5 * MS + 11 * 86806);
}

TEST(LinePacer, AThousandBytesTakeTheirLineTime) {
  LinePacer line(115200);
  std::int64_t now = 0;
  std::size_t carried = 0;
  line.Begin(now);
  while (carried < 1000) {
    // Jumping straight to the next due time makes at least one byte due in each round, so the loop
    // ends.
    now = line.NextDueAt();
    const std::size_t due = line.Due(now);
    line.Take(due);
    carried += due;
  }
  EXPECT_EQ(carried, 1000u);
  // 1000 bytes at 86806 ns each make 86.806 ms.
  EXPECT_GE(now, 86 * MS);
  EXPECT_LT(now, 87 * MS);
}

TEST(LinePacer, IdleTimeEarnsNoCredit) {
  LinePacer line(9600);
  line.Begin(0);
  line.Take(line.Due(3 * line.ByteNanos()));
  line.Idle();
  // After Idle nothing falls due, however late the time, until Begin sets a new start.
  EXPECT_EQ(line.Due(1000 * MS), 0u);
  line.Begin(1000 * MS);
  EXPECT_EQ(line.Due(1000 * MS), 0u);
  EXPECT_EQ(line.Due(1000 * MS + line.ByteNanos()), 1u);
}

TEST(LinePacer, BaudZeroPacesNothing) {
  LinePacer line(0);
  EXPECT_FALSE(line.Paced());
  EXPECT_GE(line.Due(0), std::size_t{1} << 30);
}

}  // namespace
}  // namespace brevant::sim
