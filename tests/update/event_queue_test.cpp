#include "update/event_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <variant>
#include <vector>

#include "protocol/soft_timers.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

UpdateEvent Ack(std::uint32_t block, bool more) {
  return ev::BlockAcknowledged{block, (block + 1) * 256, (block + 1) * 256, 4096, more};
}

// Steps on a clock of the test's own, 100 ms of progress interval: what the
// waiter takes and when, and whether each event queued wakes it at once; at
// a wait, until when it sleeps.
TEST(ProgressPacing, ProgressWakesTheWaiterAtMostOnceAnInterval) {
  const Clock::time_point t0{};
  const Clock::time_point never = t0 + 1h;
  ProgressPacing p(100ms);

  // Nothing taken yet: progress wakes it, and so does everything else.
  EXPECT_TRUE(p.WakesAtOnce(Ack(0, true)));
  EXPECT_TRUE(p.WakesAtOnce(UpdateEvent{ev::EraseStarted{}}));
  EXPECT_EQ(p.SleepUntil(never, t0), never);

  // Progress taken at 10 ms: the waiter wakes by itself at 110 ms, so more
  // progress does not wake it; the last block, a refusal or a time-out do.
  p.Took(Ack(0, true), t0 + 10ms);
  EXPECT_FALSE(p.WakesAtOnce(Ack(1, true)));
  EXPECT_TRUE(p.WakesAtOnce(Ack(15, false)));
  EXPECT_TRUE(p.WakesAtOnce(UpdateEvent{ev::Finished{4096, 16}}));
  EXPECT_TRUE(p.WakesAtOnce(UpdateEvent{ev::BlockRefused{1}}));
  EXPECT_TRUE(p.WakesAtOnce(UpdateEvent{ev::TimedOut{TMR_FW_BURN}}));
  EXPECT_EQ(p.SleepUntil(never, t0 + 20ms), t0 + 110ms);
  EXPECT_EQ(p.SleepUntil(t0 + 50ms, t0 + 20ms), t0 + 50ms);  // a sooner deadline stands

  // At 110 ms it takes what came, progress again: the next wake is at 210 ms.
  p.Took(Ack(1, true), t0 + 110ms);
  p.Took(Ack(2, true), t0 + 110ms);
  EXPECT_FALSE(p.WakesAtOnce(Ack(3, true)));
  EXPECT_EQ(p.SleepUntil(never, t0 + 110ms), t0 + 210ms);

  // At 210 ms nothing had come (the device is slow): progress wakes it at
  // once again, and it sleeps until its deadline.
  EXPECT_EQ(p.SleepUntil(never, t0 + 210ms), never);
  EXPECT_TRUE(p.WakesAtOnce(Ack(3, true)));

  // Other events taken do not pace anything.
  p.Took(UpdateEvent{ev::EraseStarted{}}, t0 + 300ms);
  p.Took(Ack(15, false), t0 + 300ms);
  EXPECT_TRUE(p.WakesAtOnce(Ack(3, true)));
  EXPECT_EQ(p.SleepUntil(never, t0 + 300ms), never);
}

// Progress published on another thread while the waiter is paced reaches it
// without any other event, in order, long before the deadline.
TEST(EventQueue, PacedProgressArrivesInOrderWithoutAnotherEvent) {
  EventQueue queue(5ms);
  const Clock::time_point deadline = Clock::now() + 60s;
  queue.OnUpdateEvent(Ack(0, true));
  auto first = queue.Next(deadline);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<ev::BlockAcknowledged>(*first).block, 0u);

  std::thread publisher([&] {
    for (std::uint32_t b = 1; b < 4; ++b) queue.OnUpdateEvent(Ack(b, true));
  });
  std::vector<std::uint32_t> blocks;
  while (blocks.size() < 3) {
    auto e = queue.Next(deadline);
    ASSERT_TRUE(e);
    blocks.push_back(std::get<ev::BlockAcknowledged>(*e).block);
  }
  publisher.join();
  EXPECT_EQ(blocks, (std::vector<std::uint32_t>{1, 2, 3}));
  // Woken by the pacing, not by the deadline a minute away.
  EXPECT_LT(Clock::now(), deadline);
  // Nothing more: at its deadline Next says so.
  EXPECT_FALSE(queue.Next(Clock::now()));
}

TEST(EventQueue, AnInterruptionEndsAPacedWaitAtOnce) {
  EventQueue queue(1h);
  queue.OnUpdateEvent(Ack(0, true));
  ASSERT_TRUE(queue.Next(Clock::now()));
  std::thread interrupter([&] { queue.Interrupt(130); });
  // Paced for an hour; the interruption ends it.
  EXPECT_FALSE(queue.Next(Clock::now() + 2h));
  interrupter.join();
  EXPECT_EQ(queue.Interrupted(), 130);
}

}  // namespace
}  // namespace brevant
