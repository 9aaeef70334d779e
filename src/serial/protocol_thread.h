#pragma once
// The protocol thread: the driver of the update machine. It takes received
// bytes one at a time from the receive ring, feeds them to the machine and
// carries out what the machine returns, in order: frames through the one
// transmit path, the guard timer, the owner's reload of the image, and the
// events to publish. Requests of other threads (Start, a new port session,
// a guard time-out) are noted here and handed to the machine by a turn.
//
// Who runs the turns: the receive thread itself, after a batch that gives
// the ring enough bytes to end a reply (OnData()), so that a reply costs no
// hand-over between threads; and this thread, for the requests of other
// threads, and for bytes that came while it was paused. Turns run one at a
// time under one lock (the receive thread waits for a turn under way here):
// the machine is never touched by two threads at once, and the ring has one
// reader at a time.
//
// Who owns which wait:
//   - this thread blocks while its run flag is off, or while the ring is
//     empty and nothing is requested; the receive thread wakes it when it
//     leaves work behind;
//   - the guard time-out of a block or of the erase is TMR_FW_BURN, armed
//     here and checked by the timer thread;
//   - the port's write bounds itself (the serial link), and a frame of the
//     transfer that did not go out is handed back to the machine at once
//     (UpdateMachine::WriteFailed), which ends the transfer; so does the
//     wait for a block to leave the host (at most a block's guard time: an
//     acknowledgement cannot come sooner anyway);
//   - while a block request cannot be cleared because the port is lost and
//     nothing is left to send, the block step repeats every 50 ms, not
//     continuously.
// Front ends read the progress through the atomic observers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "protocol/soft_timers.h"
#include "protocol/update_machine.h"
#include "serial/rx_ring.h"
#include "serial/transmitter.h"
#include "serial/worker_thread.h"

namespace brevant {

class ProtocolThread {
 public:
  // What the owner provides. All are called on this thread.
  struct Owner {
    // Whether the port handle is valid.
    UpdateMachine::PortOpenFn portOpen;
    // The device is ready for an update: its limits, then the image reloaded.
    std::function<void()> reloadImage;
    // Each event of the machine; it must take it at once.
    std::function<void(const MachineEvent&)> publish;
    // The guard times of the erase and of each block.
    GuardTimes guards;
    // Each frame received, before the machine's actions on it; empty: none.
    std::function<void(std::vector<std::uint8_t>)> frameReceived;
    // Received bytes the port holds that no read has taken; empty: none.
    std::function<std::size_t()> inputWaiting;
    // Waits at most the given time until a block just written has left the
    // host; false when it did not. Empty: a block is gone once written.
    std::function<bool(std::chrono::milliseconds)> drainOutput;
  };

  ProtocolThread(RxRing& ring, SoftTimers& timers, Transmitter& tx, Owner owner);
  ~ProtocolThread();  // Stop()
  ProtocolThread(const ProtocolThread&) = delete;
  ProtocolThread& operator=(const ProtocolThread&) = delete;

  // Any thread. Start: once every byte already received has been handled,
  // the erase of a transfer that sends `image` (or EraseRefused, or
  // RestartedBeforeErase: UpdateMachine::RequestErase).
  void RequestErase(ImageSnapshot image, std::optional<std::uint32_t> announcement);
  // A new port session: no request is outstanding, and erase or block
  // replies before this session's erase are stale.
  void ForgetRequests();
  // The guard timer ran out: the transfer is over.
  void Abandon();
  void Wake();
  // The receive thread, after putting a batch into the ring: when the ring
  // holds enough bytes to end the reply being read (fewer can change
  // nothing), runs the turns for them on the calling thread (after a turn
  // under way here), or wakes this thread when it is paused or stopped.
  // Returns how long the receive thread may let the line fill before it
  // reads again: the wire time of the rest of a reply that has begun, as
  // long as the shortest reply that counts while its length is unread (at
  // most kMaxLineFill), so that a reply that comes in pieces costs one more
  // wake, not one a piece; zero when no reply has begun.
  std::chrono::nanoseconds OnData();
  // One byte's time on the line: 10 bits at the link's baud rate.
  static constexpr std::chrono::nanoseconds kByteTime{10'000'000'000LL / 115200};
  static constexpr std::chrono::nanoseconds kMaxLineFill{std::chrono::milliseconds(2)};

  // One turn on the calling thread: the requests of other threads, at most
  // one byte from the ring and at most one block step. Returns whether it
  // did any of them. The thread and OnData() run turns; tests run them
  // directly (never beside a started thread).
  bool Turn();

  // The parser waits for a frame's first byte; Start() does it before the
  // thread begins.
  void ResetParser() { machine_.ResetParser(); }
  // Resets the machine's parser and starts the thread.
  void Start();
  void Stop();  // wakes and joins; idempotent
  void SetRun(bool run) { worker_.SetRun(run); }

  std::uint32_t NextOffset() const { return nextOffsetSeen_.load(std::memory_order_relaxed); }
  std::uint32_t BlocksSent() const { return NextOffset() / BLOCK_SIZE; }
  // A test running turns only.
  const UpdateMachine& Machine() const { return machine_; }

 private:
  void CarryOut();
  // A block's write: the bytes received and not yet fed when it begins
  // cannot answer it; once the block has left the host, the machine is told
  // so, and how many of them there are.
  void WriteBlock(const act::SendBlock& block);
  bool HasWork() const;
  void Round();
  // Turns while the ring holds bytes and the block step is not stalled.
  void TurnsForData();

  RxRing& ring_;
  SoftTimers& timers_;
  Transmitter& tx_;
  Owner owner_;
  UpdateMachine machine_;
  MachineActions actions_;  // reused: no allocation per byte

  std::atomic<bool> eraseRequested_{false};
  std::mutex eraseMutex_;  // the Start's image and announcement, handed to this thread
  ImageSnapshot eraseImage_;
  std::optional<std::uint32_t> eraseAnnouncement_;
  std::atomic<bool> forgetRequested_{false};
  std::atomic<bool> abandonRequested_{false};
  bool stalled_ = false;
  // Held for every turn of either thread; `turnsOnData_` (set by Start(),
  // cleared by Stop() under it) says whether the receive thread may run them.
  std::mutex turnMutex_;
  bool turnsOnData_ = false;
  // The machine's BlockRequested() after the latest turn, for HasWork().
  std::atomic<bool> blockRequested_{false};
  static constexpr std::chrono::milliseconds kStallPause{50};

  std::atomic<std::uint32_t> nextOffsetSeen_{0};
  // The machine's BytesToFrameEnd after the last byte fed, stored before
  // that byte leaves the ring: a receive thread that sees the byte gone sees
  // this value or a later one. It falls by at most one a byte, so an older
  // value read with an older read index never holds back a wake that is due.
  // The ring never fills while the thread is left asleep: a reply ends within
  // 254 bytes, and a batch is at most SerialLink::kReadMax.
  std::atomic<std::uint32_t> bytesWanted_{1};
  // The machine's BytesToReplyEnd, stored with it: only how long the line
  // is let fill.
  std::atomic<std::uint32_t> replyWanted_{1};

  WorkerThread worker_;
};

}  // namespace brevant
