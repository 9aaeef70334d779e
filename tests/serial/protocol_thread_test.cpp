#include "serial/protocol_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "protocol/opcodes.h"
#include "support/machine_event_text.h"
#include "support/reply_frames.h"
#include "trace/trace.h"

namespace brevant {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kDfuOn{0xAA, 0x55, 0x04, 0x01, 0x01, 0x06};
const Bytes kDfuOff{0xAA, 0x55, 0x04, 0x01, 0x00, 0x05};
const Bytes kEraseOk{0xAA, 0x55, 0x04, 0x07, 0x01, 0x0C};
const Bytes kEraseFail{0xAA, 0x55, 0x04, 0x07, 0x00, 0x0B};
const Bytes kWriteOk{0xAA, 0x55, 0x04, 0x08, 0x01, 0x0D};
const Bytes kWriteFail{0xAA, 0x55, 0x04, 0x08, 0x00, 0x0C};

Bytes SysMode(std::uint8_t m) {
  return test::ReplyFrame(0xF0, m);
}

Bytes ExecInfo(const std::string& text) {
  return test::ExecInfoFrame(text);
}

struct SentFrame {
  std::uint8_t op, param, addrHigh, addrLow;
  Bytes data;
};

// The events the protocol thread publishes, in order; filled from any thread.
// How a front end words them is its own test's business (the window's in
// tests/window/window_renderer_test.cpp).
class EventLog {
 public:
  void Add(const MachineEvent& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    cv_.notify_all();
  }
  // The events since the last Take, described (support/machine_event_text.h).
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> words;
    for (const MachineEvent& e : events_) words.push_back(test::Describe(e));
    events_.clear();
    return words;
  }
  // The last event since the last Take, described; empty when none.
  std::string Last() {
    std::lock_guard lock(mutex_);
    return events_.empty() ? std::string() : test::Describe(events_.back());
  }
  // The events of one kind since the last Take.
  template <class T>
  std::vector<T> Of() {
    std::lock_guard lock(mutex_);
    std::vector<T> out;
    for (const MachineEvent& e : events_)
      if (const auto* x = std::get_if<T>(&e)) out.push_back(*x);
    return out;
  }
  // Blocks until an event described as `word` has come (a safety time-out
  // ends the wait).
  bool WaitFor(const std::string& word) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(events_.begin(), events_.end(),
                         [&](const MachineEvent& e) { return test::Describe(e) == word; });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<MachineEvent> events_;
};

// The sent figures of the block acknowledgements.
std::vector<std::uint32_t> SentCounts(const std::vector<ev::BlockAcknowledged>& acks) {
  std::vector<std::uint32_t> out;
  for (const auto& a : acks) out.push_back(a.sent);
  return out;
}

// The protocol thread's turns, run on the test's thread, with a log of the
// events it publishes.
struct EngineRig {
  std::int32_t now = 1000;
  std::vector<SentFrame> sent;  // the block frames
  int erases = 0;               // the erase frames
  std::array<std::uint8_t, 0x20000> image{};
  std::uint32_t imageSize = 0;
  RxRing ring;
  SoftTimers timers{[this] { return now; }};
  // What the port's write says of each frame; kComplete unless a test changes it.
  platform::WriteStatus writeStatus = platform::WriteStatus::kComplete;
  Transmitter tx{[this](std::span<const std::uint8_t> frame) {
    const std::uint8_t* d = frame.data();
    if (d[6] == OP_ERASE) {
      ++erases;
    } else {
      sent.push_back({d[6], d[7], d[8], d[9], Bytes(d + 14, d + frame.size() - 2)});
    }
    return writeStatus;
  }};
  EventLog log;
  int prepares = 0;             // reloads of the image
  int executeInformations = 0;  // the window runs SW Connect at each
  bool portValid = true;
  int validChecksLeft = -1;  // checks that still pass before the port is lost; -1: no limit
  ProtocolThread engine{
      ring, timers, tx,
      ProtocolThread::Owner{[this] { return PortHandleValid(); },
                            [this] { ++prepares; },
                            [this](const MachineEvent& e) {
                              if (std::holds_alternative<ev::ExecuteInformation>(e))
                                ++executeInformations;
                              log.Add(e);
                            },
                            GuardTimes{},
                            {},
                            [] { return std::size_t{0}; },
                            [this](std::chrono::milliseconds) { return BlockGone(); }}};

  // The drain of each block: the device may answer it from now on.
  bool BlockGone() {
    {
      std::lock_guard lock(goneMutex_);
      ++blocksGone_;
    }
    goneCv_.notify_all();
    return true;
  }
  // Blocks until `n` blocks have left the host (a safety time-out ends the
  // wait).
  bool WaitForBlocksGone(int n) {
    std::unique_lock lock(goneMutex_);
    return goneCv_.wait_for(lock, std::chrono::seconds(10), [&] { return blocksGone_ >= n; });
  }
  std::mutex goneMutex_;
  std::condition_variable goneCv_;
  int blocksGone_ = 0;

  EngineRig() { engine.ResetParser(); }

  bool PortHandleValid() {
    if (validChecksLeft == 0) return false;
    if (validChecksLeft > 0) --validChecksLeft;
    return portValid;
  }
  // Runs turns until there is no work.
  void Run() {
    for (int turns = 0; turns < 100000 && engine.Turn(); ++turns) {
    }
  }
  // Puts the bytes into the ring and runs turns until there is no work.
  void Deliver(const Bytes& bytes) {
    ring.Put(bytes.data(), bytes.size());
    Run();
  }
  void Ready() {
    Deliver(ExecInfo("SIM"));
    log.Take();
  }
  // The Start command: its erase goes out (unless refused).
  void Start() {
    engine.RequestErase(Snapshot(), std::nullopt);
    Run();
  }
  // The first imageSize bytes of the image (at most the buffer) as they are now.
  ImageSnapshot Snapshot() const {
    const std::size_t n = std::min<std::size_t>(imageSize, image.size());
    return ImageSnapshot(std::vector<std::uint8_t>(image.begin(), image.begin() + n));
  }
  // The erase went out and its answer came back.
  void Erase(const Bytes& reply = kEraseOk) {
    Start();
    Deliver(reply);
  }
  void LoadRamp(std::uint32_t size) {
    imageSize = size;
    // Zeros past the image, as the loader leaves the buffer.
    for (std::uint32_t i = 0; i < image.size(); ++i) {
      image[i] = i < size ? static_cast<std::uint8_t>(i * 7) : 0;
    }
  }
};

TEST(ProtocolThread, TransfersImagesBlockByBlockWithProgress) {
  // `sent`: the bytes sent since the erase at each acknowledgement, whole
  // blocks, which the front ends turn into progress.
  struct Case {
    std::uint32_t size;
    std::vector<std::uint32_t> sent;
  } cases[] = {{512, {256, 512}}, {300, {256, 512}}, {1000, {256, 512, 768, 1024}}, {256, {256}}};
  for (const auto& c : cases) {
    EngineRig rig;
    rig.LoadRamp(c.size);
    rig.Ready();
    rig.Erase();
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      ASSERT_EQ(rig.sent.size(), i + 1) << "size " << c.size;
      const auto& f = rig.sent.back();
      EXPECT_EQ(f.op, OP_WRITE_BLOCK);
      EXPECT_EQ(f.addrHigh, i);
      EXPECT_EQ(f.addrLow, 0);
      ASSERT_EQ(f.data.size(), 256u);
      EXPECT_TRUE(std::equal(f.data.begin(), f.data.end(), rig.image.begin() + i * 256));
      EXPECT_EQ(rig.timers.Running() & TMR_FW_BURN, TMR_FW_BURN);
      rig.Deliver(kWriteOk);
    }
    EXPECT_EQ(rig.sent.size(), c.sent.size()) << "size " << c.size;
    const auto acks = rig.log.Of<ev::BlockAcknowledged>();
    EXPECT_EQ(SentCounts(acks), c.sent) << "size " << c.size;
    for (const auto& a : acks) EXPECT_EQ(a.total, c.size);
    const std::string finished =
        "Finished " + std::to_string(c.size) + " " + std::to_string(c.sent.size());
    EXPECT_EQ(rig.log.Last(), "Ended 1: " + finished);
    ASSERT_EQ(rig.log.Of<ev::Finished>().size(), 1u);
    EXPECT_EQ(rig.timers.Running(), 0u);
  }
}

TEST(ProtocolThread, EachAcknowledgementButTheLastSaysMoreFollow) {
  EngineRig rig;
  rig.LoadRamp(8 * 256);
  rig.Ready();
  rig.Erase();
  EXPECT_EQ(rig.log.Take(),
            (std::vector<std::string>{"StartAccepted", "EraseStarted", "Erased 0 2048"}));
  for (int i = 0; i < 8; ++i) {
    rig.Deliver(kWriteOk);
    const std::string ack =
        "Ack " + std::to_string(i) + " " + std::to_string((i + 1) * 256) + "/2048";
    if (i < 7) {
      EXPECT_EQ(rig.log.Take(), std::vector<std::string>{ack + " more"});
    } else {
      EXPECT_EQ(rig.log.Take(),
                (std::vector<std::string>{ack, "Finished 2048 8", "Ended 1: Finished 2048 8"}));
    }
  }
}

TEST(ProtocolThread, RepliesBeforeThisRunsEraseAreStaleAndDropped) {
  EngineRig rig;
  rig.LoadRamp(512);
  rig.Ready();
  for (const Bytes& stale : {kWriteOk, kEraseOk, kWriteFail, kEraseFail}) rig.Deliver(stale);
  EXPECT_TRUE(rig.log.Take().empty());
  EXPECT_TRUE(rig.sent.empty());
  // The run itself is untouched: its erase and blocks go as usual.
  rig.Erase();
  rig.Deliver(kWriteOk);
  rig.Deliver(kWriteOk);
  EXPECT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(rig.log.Last(), "Ended 1: Finished 512 2");
}

// One outstanding request: a reply with none of its kind outstanding, or a
// second reply to one request, never advances the transfer and ends it.
TEST(ProtocolThread, ReplyAnsweringNoOutstandingRequestEndsTheTransferWithoutFinish) {
  struct Case {
    const char* name;
    int acksBefore;  // block acknowledgements delivered before the stray
    Bytes stray;
    std::size_t sent;  // blocks sent in all
    // What the stray reply is reported as: during the transfer also as its
    // end; after the last block's acknowledgement the transfer has ended.
    std::vector<std::string> events;
  } cases[] = {
      {"block ack while the erase is outstanding",
       -1,
       kWriteOk,
       0,
       {"ProtocolError 0", "Ended 1: ProtocolError 0"}},
      {"second erase ack while block 0 is outstanding",
       0,
       kEraseOk,
       1,
       {"ProtocolError 0", "Ended 1: ProtocolError 0"}},
      {"refusal after the last block's ack", 2, kWriteFail, 2, {"ProtocolError 2 after last"}},
      {"second ack of the last block", 2, kWriteOk, 2, {"ProtocolError 2 after last"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    rig.LoadRamp(512);
    rig.Ready();
    if (c.acksBefore < 0) {
      rig.Start();
    } else {
      rig.Erase();
      for (int i = 0; i < c.acksBefore; ++i) rig.Deliver(kWriteOk);
    }
    rig.log.Take();
    rig.Deliver(c.stray);
    EXPECT_EQ(rig.log.Take(), c.events);
    EXPECT_EQ(rig.engine.Machine().PendingRequest(), 0u);
    // Nothing more goes out, whatever comes next, and nothing finishes.
    rig.Deliver(kWriteOk);
    rig.Deliver(kEraseOk);
    EXPECT_EQ(rig.sent.size(), c.sent);
    EXPECT_TRUE(rig.log.Of<ev::Finished>().empty());
    EXPECT_EQ(rig.timers.Running() & TMR_FW_BURN, 0u);
  }
}

TEST(ProtocolThread, ExecuteInformationDuringTheTransferIsARestartAndReloadsNothing) {
  for (const bool eraseOutstanding : {true, false}) {
    SCOPED_TRACE(eraseOutstanding);
    EngineRig rig;
    rig.LoadRamp(1024);
    rig.Ready();
    ASSERT_EQ(rig.prepares, 1);
    if (eraseOutstanding) {
      rig.Start();
    } else {
      rig.Erase();
      rig.Deliver(kWriteOk);
    }
    rig.log.Take();
    rig.Deliver(ExecInfo("SIM"));
    EXPECT_EQ(rig.prepares, 1);  // the buffer being sent is not reloaded
    EXPECT_EQ(rig.executeInformations, 1);
    EXPECT_EQ(rig.log.Take(),
              (std::vector<std::string>{"Restarted SIM", "Ended 1: Restarted SIM"}));
    const std::size_t sent = rig.sent.size();
    rig.Deliver(kWriteOk);
    EXPECT_EQ(rig.sent.size(), sent);
    // After the failure, the next execute information is a fresh start.
    rig.Deliver(ExecInfo("SIM"));
    EXPECT_EQ(rig.prepares, 2);
  }
}

TEST(ProtocolThread, ImageSmallerThanABlockIsSentAsOneWholeBlock) {
  EngineRig rig;
  rig.LoadRamp(2);
  rig.Ready();
  rig.Erase();
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_TRUE(rig.log.Of<ev::BlockAcknowledged>().empty());
  rig.Deliver(kWriteOk);  // a 2-byte image: one whole block sent for 2 bytes
  const auto acks = rig.log.Of<ev::BlockAcknowledged>();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].sent, 256u);
  EXPECT_EQ(acks[0].total, 2u);
  EXPECT_EQ(rig.log.Last(), "Ended 1: Finished 2 1");
}

TEST(ProtocolThread, TransferStopsAtTheDevices64KiB) {
  // Sizes past what a 16-bit block address reaches: 64 KiB + 1, the whole
  // buffer, and more than the buffer (left behind by a failed load).
  for (const std::uint32_t size : {0x10001u, 0x20000u, 0x20000u + 5000}) {
    SCOPED_TRACE(size);
    EngineRig rig;
    rig.imageSize = size;
    rig.Ready();
    rig.Erase();
    int blocks = 1;
    while (!rig.log.Last().starts_with("Ended 1: Finished")) {
      rig.Deliver(kWriteOk);
      ASSERT_LE(++blocks, 600);
    }
    ASSERT_EQ(rig.sent.size(), 0x10000u / 256);
    // Every block address once, in order: nothing wraps to the start.
    for (std::size_t i = 0; i < rig.sent.size(); ++i) {
      EXPECT_EQ(rig.sent[i].addrHigh, i);
    }
  }
}

TEST(ProtocolThread, ExecuteInformationReloadsTheImageAndClearsTheSystemMode) {
  EngineRig rig;
  EXPECT_EQ(rig.engine.Machine().SystemMode(), 2);
  rig.Deliver(ExecInfo("V1.0"));
  EXPECT_EQ(rig.executeInformations, 1);
  EXPECT_EQ(rig.prepares, 1);
  EXPECT_EQ(rig.engine.Machine().SystemMode(), 0);
  EXPECT_EQ(rig.log.Take(), std::vector<std::string>{"Exec V1.0"});
}

TEST(ProtocolThread, ExecuteTextIsConvertedFromTheDeviceCodePage) {
  EngineRig rig;
  rig.Deliver(ExecInfo("V\xE9\x80"));
  EXPECT_EQ(rig.log.Take(), std::vector<std::string>{"Exec V\xC3\xA9\xE2\x82\xAC"});
}

TEST(ProtocolThread, DfuRepliesAreReported) {
  EngineRig rig;
  rig.Deliver(kDfuOn);
  EXPECT_EQ(rig.log.Take(), std::vector<std::string>{"DfuOn"});
  rig.Deliver(kDfuOff);
  EXPECT_EQ(rig.log.Take(), std::vector<std::string>{"DfuOff"});
}

TEST(ProtocolThread, FailuresAreReportedAndKeepTheTimerRunning) {
  EngineRig rig;
  rig.LoadRamp(1024);
  rig.Ready();
  rig.timers.ArmBurnTimer(5000);
  rig.Erase(kEraseFail);
  EXPECT_EQ(rig.log.Last(), "Ended 1: EraseFailed");
  const auto eraseFailures = rig.log.Of<ev::EraseFailed>();
  ASSERT_EQ(eraseFailures.size(), 1u);
  EXPECT_EQ(eraseFailures[0].systemMode, 0);  // the window lets Open F/W be used again
  EXPECT_EQ(rig.timers.Running(), TMR_FW_BURN);

  rig.Erase();
  rig.Deliver(kWriteFail);
  EXPECT_EQ(rig.log.Last(), "Ended 2: Refused 0");
  EXPECT_EQ(rig.engine.Machine().PendingRequest(), 0u);
  EXPECT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.timers.Running(), TMR_FW_BURN);
}

// A frame the port did not take ends the transfer in the same turn: nothing
// more is sent, and its end says which frame and how the write ended.
TEST(ProtocolThread, AFrameThePortDidNotTakeEndsTheTransferAtOnce) {
  struct Case {
    const char* name;
    int acksBefore;  // -1: the erase's frame fails; else block acksBefore's
    platform::WriteStatus status;
    std::vector<std::string> events;  // from the failed frame on
  } cases[] = {
      {"the erase's frame failed",
       -1,
       platform::WriteStatus::kFailed,
       {"StartAccepted", "EraseStarted", "WriteFailed erase failed",
        "Ended 1: WriteFailed erase failed"}},
      {"block 1's frame timed out",
       1,
       platform::WriteStatus::kTimedOut,
       {"Ack 0 256/1024 more", "WriteFailed 1 timed out", "Ended 1: WriteFailed 1 timed out"}},
      {"block 0's frame was aborted by a close",
       0,
       platform::WriteStatus::kAborted,
       {"Erased 0 1024", "WriteFailed 0 aborted", "Ended 1: WriteFailed 0 aborted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    rig.LoadRamp(1024);
    rig.Ready();
    if (c.acksBefore < 0) {
      rig.writeStatus = c.status;
      rig.Start();
    } else {
      rig.Start();
      rig.log.Take();
      if (c.acksBefore == 0) rig.writeStatus = c.status;
      rig.Deliver(kEraseOk);
      for (int i = 0; i < c.acksBefore; ++i) {
        if (i + 1 == c.acksBefore) {
          rig.log.Take();
          rig.writeStatus = c.status;
        }
        rig.Deliver(kWriteOk);
      }
    }
    EXPECT_EQ(rig.log.Take(), c.events);
    const std::size_t sent = rig.sent.size();
    EXPECT_EQ(sent, static_cast<std::size_t>(std::max(c.acksBefore + 1, 0)));
    EXPECT_FALSE(rig.engine.Machine().BlockRequested());
    // A late acknowledgement advances nothing and sends nothing more.
    rig.writeStatus = platform::WriteStatus::kComplete;
    rig.Deliver(kWriteOk);
    EXPECT_EQ(rig.sent.size(), sent);
    EXPECT_TRUE(rig.log.Of<ev::BlockAcknowledged>().empty());
  }
}

// Each is rejected with the system mode the machine then holds: 2 before the
// first execute information, or the mode a system-mode report brings.
TEST(ProtocolThread, RepliesWithoutActionAreRejected) {
  struct Case {
    Bytes frame;
    const char* event;
  } cases[] = {
      {{0xAA, 0x55, 0x08, 0x02, 0x1D, 0x12, 0x34, 0x56, 0x78, 0x3B}, "Rejected mode 2"},
      {SysMode(0), "Rejected mode 0"},
      {{0xAA, 0x55, 0x04, 0x33, 0x01, 0x38}, "Rejected mode 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    EngineRig rig;
    rig.Deliver(c.frame);
    EXPECT_EQ(rig.log.Take(), std::vector<std::string>{c.event});
  }
}

TEST(ProtocolThread, NonZeroSystemModeHoldsTheTransferBack) {
  EngineRig rig;
  rig.LoadRamp(1024);
  // Before the first execute information the mode is 2: Start erases nothing.
  rig.Start();
  EXPECT_EQ(rig.log.Last(), "Ended 1: EraseRefused 2");
  EXPECT_EQ(rig.erases, 0);
  // A mode reported between the erase and its answer: no block follows.
  rig.Ready();
  rig.Start();
  rig.Deliver(SysMode(2));
  rig.Deliver(kEraseOk);
  // A nonzero mode: no bytes follow, and the transfer ends there.
  EXPECT_EQ(rig.log.Last(), "Ended 2: Erased 2 0");
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.timers.Running(), TMR_FW_BURN);

  rig.Ready();
  rig.Erase();
  ASSERT_EQ(rig.sent.size(), 1u);
  rig.Deliver(SysMode(1));
  rig.log.Take();
  rig.Deliver(kWriteOk);  // ignored entirely
  EXPECT_TRUE(rig.log.Take().empty());
  EXPECT_EQ(rig.sent.size(), 1u);
}

TEST(ProtocolThread, InvalidPortKeepsTheRequestAndSendsWithoutWaiting) {
  EngineRig rig;
  rig.LoadRamp(1024);
  rig.Ready();
  rig.portValid = false;
  rig.Erase();  // the request cannot be stored
  EXPECT_TRUE(rig.sent.empty());
  rig.portValid = true;
  rig.Erase();
  ASSERT_EQ(rig.sent.size(), 1u);
  // The port is lost between storing the next request and the block step.
  rig.validChecksLeft = 1;
  rig.Deliver(kWriteOk);
  // The request stays pending, but a block goes out only after the reply
  // to the one before it.
  EXPECT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(rig.engine.Machine().PendingRequest(), CMD_UPDATE_APROM);
}

TEST(ProtocolThread, IdleTurnChangesNothing) {
  EngineRig rig;
  EXPECT_FALSE(rig.engine.Turn());
  EXPECT_TRUE(rig.log.Take().empty());
}

TEST(ProtocolThread, ThreadWakesOnDataAndBlocksOtherwise) {
  EngineRig rig;
  rig.LoadRamp(512);
  rig.engine.Start();
  rig.engine.SetRun(true);
  auto deliver = [&](const Bytes& b) {
    rig.ring.Put(b.data(), b.size());
    rig.engine.Wake();
  };
  deliver(ExecInfo("T"));
  ASSERT_TRUE(rig.log.WaitFor("Exec T"));
  rig.engine.RequestErase(rig.Snapshot(), std::nullopt);
  ASSERT_TRUE(rig.log.WaitFor("EraseStarted"));
  deliver(kEraseOk);
  // Each block is answered once it has left the host, as a device must.
  ASSERT_TRUE(rig.WaitForBlocksGone(1));
  deliver(kWriteOk);
  ASSERT_TRUE(rig.WaitForBlocksGone(2));
  deliver(kWriteOk);
  ASSERT_TRUE(rig.log.WaitFor("Finished 512 2"));
  rig.engine.Stop();
  EXPECT_EQ(rig.engine.BlocksSent(), 2u);
}

// A reply received in pieces is handled once, when its last piece is in the
// ring; until a reply can end, the receive thread is told to let the line
// fill for the wire time of the bytes still needed.
TEST(ProtocolThread, DataIsHandledOnlyWhenAReplyCanEnd) {
  EngineRig rig;
  rig.engine.Start();
  rig.ring.Put(kDfuOn.data(), 3);
  // AA 55 L and one more byte can end a frame: not handled yet. The line
  // fills for the rest of the shortest reply that counts: three bytes.
  EXPECT_EQ(rig.engine.OnData(), 3 * ProtocolThread::kByteTime);
  EXPECT_EQ(rig.ring.Unread(), 3u);
  // Running: the thread may take the bytes too; the answer is the same.
  rig.engine.SetRun(true);
  std::vector<std::uint8_t> rest(kDfuOn.begin() + 3, kDfuOn.end());
  rest.insert(rest.end(), {0xAA, 0x55});  // the next reply begins
  rig.ring.Put(rest.data(), rest.size());
  // Handled on this thread; the next reply that counts needs its length and
  // three more bytes.
  EXPECT_EQ(rig.engine.OnData(), 4 * ProtocolThread::kByteTime);
  EXPECT_TRUE(rig.ring.Empty());
  ASSERT_TRUE(rig.log.WaitFor("DfuOn"));
  rig.engine.Stop();
}

TEST(ProtocolThread, BytesWaitInTheRingWhileNotRunning) {
  EngineRig rig;
  rig.engine.Start();
  rig.ring.Put(kDfuOn.data(), kDfuOn.size());
  rig.engine.Wake();
  EXPECT_EQ(rig.ring.Unread(), kDfuOn.size());
  rig.engine.SetRun(true);
  ASSERT_TRUE(rig.log.WaitFor("DfuOn"));
  rig.engine.Stop();
  EXPECT_TRUE(rig.ring.Empty());
}

}  // namespace
}  // namespace brevant

namespace brevant {
namespace {

TEST(ProtocolThread, LostPortPacesTheStuckRequestInsteadOfSpinning) {
  EngineRig rig;
  rig.LoadRamp(512);
  rig.Ready();
  rig.Erase();
  std::atomic<int> invalid{0};
  auto previous = SetTraceSink([&](std::string_view l) {
    if (l.starts_with("Invalid device!")) ++invalid;
  });
  rig.validChecksLeft = 1;
  rig.engine.Start();
  rig.engine.SetRun(true);
  rig.ring.Put(kWriteOk.data(), kWriteOk.size());
  rig.engine.Wake();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rig.engine.Stop();
  SetTraceSink(previous);
  EXPECT_EQ(rig.sent.size(), 2u);
  // Paced at 50 ms: a handful of attempts, where a spinning loop makes millions.
  EXPECT_GE(invalid.load(), 2);
  EXPECT_LE(invalid.load(), 20);
}

}  // namespace
}  // namespace brevant
