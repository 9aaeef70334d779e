// The window's queue with real worker threads publishing and this test's
// thread as the window's, serving the wakes as a toolkit's event loop does.
#include "window/window_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/test_window_thread.h"

namespace brevant {
namespace {

using namespace std::chrono_literals;

// An event that carries a number.
WindowEvent Numbered(int n) {
  return ev::PortsListed{n};
}

// The window's side: the numbers of the events it took, and whether each
// came on the thread that made it.
class Taker : public WindowObserver {
 public:
  void OnWindowEvent(const WindowEvent& event) override {
    if (std::this_thread::get_id() != window_) ++offThread;
    const int n = std::get<ev::PortsListed>(event).count;
    taken.push_back(n);
    if (onTake) onTake(n);
  }

  std::vector<int> taken;
  int offThread = 0;
  std::function<void(int)> onTake;

 private:
  const std::thread::id window_ = std::this_thread::get_id();
};

struct QueueRig {
  test::TestWindowThread window;
  Taker taker;
  WindowQueue queue{taker, window.Wake()};

  // Publishes `numbers` from a worker thread and tells whether the worker got
  // through them within 10 s while this thread took nothing.
  bool PublishFromAWorker(std::vector<int> numbers) {
    auto worker = std::async(std::launch::async, [&, numbers] {
      for (int n : numbers) queue.OnWindowEvent(Numbered(n));
    });
    return worker.wait_for(10s) == std::future_status::ready;
  }
};

TEST(WindowQueue, AWorkersEventsWaitForTheWindowsThreadAndComeInOrder) {
  QueueRig rig;
  ASSERT_TRUE(rig.PublishFromAWorker({1, 2, 3}));
  EXPECT_TRUE(rig.taker.taken.empty());
  EXPECT_EQ(rig.window.Wakes(), 1u);  // one wake on its way is enough

  rig.queue.Drain();
  EXPECT_EQ(rig.taker.taken, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rig.taker.offThread, 0);
  rig.queue.Drain();  // the later wakes find nothing left
  EXPECT_EQ(rig.taker.taken.size(), 3u);
}

// An older worker event never lands on top of a newer change of the
// window's own.
TEST(WindowQueue, AnEventOnTheWindowsThreadComesAfterThoseQueuedBeforeIt) {
  QueueRig rig;
  ASSERT_TRUE(rig.PublishFromAWorker({1, 2}));
  rig.queue.OnWindowEvent(Numbered(3));
  EXPECT_EQ(rig.taker.taken, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rig.window.Wakes(), 1u);  // the wake on its way stays the only one
  rig.queue.Drain();
  EXPECT_EQ(rig.taker.taken, (std::vector<int>{1, 2, 3}));
}

// Workers that keep publishing cannot hold the window's thread in one drain.
TEST(WindowQueue, ADrainTakesOnlyWhatWasQueuedBeforeItBegan) {
  QueueRig rig;
  ASSERT_TRUE(rig.PublishFromAWorker({1, 2}));
  rig.taker.onTake = [&](int n) {
    if (n == 1) {
      ASSERT_TRUE(rig.PublishFromAWorker({3}));
    }
  };
  const auto wakes = rig.window.Wakes();
  rig.queue.Drain();
  EXPECT_EQ(rig.taker.taken, (std::vector<int>{1, 2}));
  EXPECT_GT(rig.window.Wakes(), wakes);  // a wake is on its way for the one behind
  rig.queue.Drain();
  EXPECT_EQ(rig.taker.taken, (std::vector<int>{1, 2, 3}));
}

// A modal box turns a nested event loop that delivers wakes: the events
// behind the one that showed it are taken there, in order, each once.
TEST(WindowQueue, ANestedDrainTakesTheEventsBehindInOrder) {
  QueueRig rig;
  ASSERT_TRUE(rig.PublishFromAWorker({1, 2, 3}));
  std::vector<std::string> seen;
  rig.taker.onTake = [&](int n) {
    seen.push_back("took " + std::to_string(n));
    if (n == 1) {
      rig.queue.Drain();
      seen.push_back("box closed");
    }
  };
  rig.queue.Drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"took 1", "took 2", "took 3", "box closed"}));
}

TEST(WindowQueue, ClosingDropsWhatWaitsAndWhatComesFromWorkers) {
  QueueRig rig;
  ASSERT_TRUE(rig.PublishFromAWorker({1, 2}));
  rig.queue.Close();
  rig.queue.Drain();  // a wake still on its way
  EXPECT_TRUE(rig.taker.taken.empty());

  const auto wakes = rig.window.Wakes();
  ASSERT_TRUE(rig.PublishFromAWorker({3}));
  EXPECT_EQ(rig.window.Wakes(), wakes);  // no wake after the close
  rig.queue.Drain();
  EXPECT_TRUE(rig.taker.taken.empty());
  // The window's own events are still taken.
  rig.queue.OnWindowEvent(Numbered(4));
  EXPECT_EQ(rig.taker.taken, std::vector<int>{4});
}

// Two workers publish while the window's thread serves the wakes: every
// event comes once, each worker's in its order, all on the window's thread.
TEST(WindowQueue, EveryEventOfTwoBusyWorkersComesOnceAndInOrder) {
  constexpr int kEach = 2000;
  QueueRig rig;
  auto publish = [&](int worker) {
    for (int i = 0; i < kEach; ++i) rig.queue.OnWindowEvent(Numbered(worker * kEach + i));
  };
  auto first = std::async(std::launch::async, publish, 0);
  auto second = std::async(std::launch::async, publish, 1);
  ASSERT_TRUE(rig.window.Serve([&] { rig.queue.Drain(); },
                               [&] { return rig.taker.taken.size() >= 2u * kEach; }));
  first.get();
  second.get();
  rig.queue.Drain();
  ASSERT_EQ(rig.taker.taken.size(), 2u * kEach);
  EXPECT_EQ(rig.taker.offThread, 0);
  int next[2] = {0, kEach};
  for (int n : rig.taker.taken) {
    const int worker = n / kEach;
    ASSERT_EQ(n, next[worker]) << "out of order or taken twice";
    ++next[worker];
  }
}

// The window closes while two workers keep publishing, as during an update:
// the window's thread closes the queue and joins them without taking any
// event, and nothing queued is taken afterwards.
TEST(WindowQueue, ClosingWhileWorkersPublishNeitherWaitsNorTakesMore) {
  QueueRig rig;
  std::atomic<bool> stop{false};
  std::atomic<int> published{0};
  std::promise<void> busy;
  auto publish = [&] {
    for (int i = 0; !stop.load(); ++i) {
      rig.queue.OnWindowEvent(Numbered(i));
      if (++published == 400) busy.set_value();
    }
  };
  auto first = std::async(std::launch::async, publish);
  auto second = std::async(std::launch::async, publish);
  // Both are well into their events; this thread has taken none.
  ASSERT_EQ(busy.get_future().wait_for(10s), std::future_status::ready);

  rig.queue.Close();
  stop = true;
  EXPECT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  first.get();
  second.get();
  rig.queue.Drain();
  EXPECT_TRUE(rig.taker.taken.empty());
}

}  // namespace
}  // namespace brevant
