/*
 * Checks the receive ring's index arithmetic, byte order and behaviour when full. Byte ramps go in
 * through Put and come out through Front and Advance, directly or by way of TakeAll, so a lost or
 * misplaced byte shows as a mismatch. A Put that has to wait for room runs on a second thread, so
 * the test can drain or stop the ring meanwhile.
 */
#include "serial/rx_ring.h"
#include "support/ring_drain.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "trace/trace.h"

namespace brevant {
namespace {

std::vector<std::uint8_t> Ramp(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

using test::TakeAll;

TEST(RxRing, BatchesWrapAtTheEnd) {
  // Indices count modulo 1024: 128 bytes from 1000 end at 1128 - 1024 = 104, and one byte at 1023
  // brings the index back to 0.
  struct Case {
    std::uint32_t start;
    std::size_t n;
    std::uint32_t endIndex;
  } cases[] = {{1000, 128, 104}, {1023, 1, 0}, {0, 128, 128}};
  for (const auto& c : cases) {
    RxRing ring;
    ring.SetIndicesForTest(c.start);
    const auto data = Ramp(c.n, 7);
    EXPECT_EQ(ring.Put(data.data(), data.size()), c.n);
    EXPECT_EQ(ring.WriteIndex(), c.endIndex);
    EXPECT_EQ(ring.Unread(), c.n);
    EXPECT_EQ(TakeAll(ring), data);
    EXPECT_EQ(ring.ReadIndex(), c.endIndex);
  }
}

TEST(RxRing, EmptyWhenIndicesAreEqual) {
  RxRing ring;
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.Unread(), 0u);
}

TEST(RxRing, UnreadBytesSurviveUntilTaken) {
  RxRing ring;
  const auto a = Ramp(10);
  ring.Put(a.data(), a.size());
  // Front only looks at the oldest byte and Advance takes it, so the drain below starts at a's
  // second byte.
  ring.Front();
  ring.Advance();
  // More bytes later (as after a port re-open): nothing earlier is lost.
  const auto b = Ramp(5, 100);
  ring.Put(b.data(), b.size());
  auto expected = std::vector<std::uint8_t>(a.begin() + 1, a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(TakeAll(ring), expected);
}

TEST(RxRing, FullRingBlocksTheProducerInsteadOfOverwriting) {
  RxRing ring;
  const auto data = Ramp(1024 + 200);
  auto producer =
      std::async(std::launch::async, [&] { return ring.Put(data.data(), data.size()); });
  // The producer fills 1023 slots and then waits for room.
  std::vector<std::uint8_t> got;
  while (got.size() < data.size()) {
    if (ring.Empty()) {
      std::this_thread::yield();
      continue;
    }
    got.push_back(ring.Front());
    ring.Advance();
  }
  EXPECT_EQ(producer.get(), data.size());
  EXPECT_EQ(got, data);
}

TEST(RxRing, HoldsAtMost1023UnreadBytes) {
  RxRing ring;
  const auto data = Ramp(1023);
  ASSERT_EQ(ring.Put(data.data(), data.size()), 1023u);
  EXPECT_EQ(ring.Unread(), 1023u);
  // A further byte would land on unread data; stopping the ring ends the
  // producer's wait, and the loss is reported instead of silently overwritten.
  std::vector<std::string> traces;
  auto previous = SetTraceSink([&](std::string_view l) { traces.emplace_back(l); });
  std::uint8_t extra[3] = {1, 2, 3};
  auto producer = std::async(std::launch::async, [&] { return ring.Put(extra, 3); });
  ring.Stop();
  // All 1023 usable slots are taken, so none of the three bytes is stored, whether Stop comes
  // before or during the wait.
  EXPECT_EQ(producer.get(), 0u);
  // The sink writes to the local vector, so it must be replaced before the vector goes away.
  SetTraceSink(previous);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find("3 received bytes dropped"), std::string::npos);
  EXPECT_EQ(TakeAll(ring), data);
}

}  // namespace
}  // namespace brevant
