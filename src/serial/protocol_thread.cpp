#include "serial/protocol_thread.h"

#include <algorithm>
#include <utility>

namespace brevant {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The machine is built from owner_, because the parameter has been moved from by then.
ProtocolThread::ProtocolThread(RxRing& ring, SoftTimers& timers, Transmitter& tx, Owner owner)
    : ring_(ring),
      timers_(timers),
      tx_(tx),
      owner_(std::move(owner)),
      machine_(owner_.portOpen, owner_.guards),
      worker_([this] { Round(); }, [this] { return HasWork(); }) {
  actions_.reserve(8);
}

ProtocolThread::~ProtocolThread() {
  Stop();
}

void ProtocolThread::RequestErase(ImageSnapshot image, std::optional<std::uint32_t> announcement) {
  {
    std::lock_guard lock(eraseMutex_);
    eraseImage_ = std::move(image);
    eraseAnnouncement_ = announcement;
  }
  // Raised only after the image is stored, so a turn that sees the flag finds the image. A second
  // request before that turn replaces the first.
  eraseRequested_.store(true);
  Wake();
}

void ProtocolThread::ForgetRequests() {
  forgetRequested_.store(true);
  Wake();
}

void ProtocolThread::Abandon() {
  abandonRequested_.store(true);
  Wake();
}

void ProtocolThread::Wake() {
  worker_.Wake();
}

namespace {

// At 86,805 ns a byte, 23 bytes take just under 2 ms; from 24 bytes on the cap applies.
std::chrono::nanoseconds LineFill(std::uint32_t bytes) {
  return std::min(ProtocolThread::kMaxLineFill, bytes * ProtocolThread::kByteTime);
}

}  // namespace

std::chrono::nanoseconds ProtocolThread::OnData() {
  // Unread() reads the read index with acquire ordering first.
  const std::size_t unread = ring_.Unread();
  const std::uint32_t wanted = bytesWanted_.load(std::memory_order_relaxed);
  if (unread < wanted) {
    // The rest of the shortest reply that counts, not just of the shortest
    // frame: an acknowledgement's start bytes then cost one wait, not two.
    const std::uint32_t reply = std::max(replyWanted_.load(std::memory_order_relaxed), wanted);
    return LineFill(static_cast<std::uint32_t>(reply - unread));
  }
  std::chrono::nanoseconds fill{0};
  {
    // A turn under way on this thread ends soon: waiting for it keeps the
    // line-fill time the machine's own, whoever handled the bytes.
    std::lock_guard turn(turnMutex_);
    if (turnsOnData_ && worker_.IsRunning()) {
      TurnsForData();
      if (machine_.InFrame()) fill = LineFill(machine_.BytesToReplyEnd());
      if (!HasWork()) return fill;
    }
  }
  worker_.Wake();
  return fill;
}

void ProtocolThread::TurnsForData() {
  // Ends on a stall so that the receive thread can return to reading; the worker does the paced
  // retries.
  while (!ring_.Empty() && Turn() && !stalled_) {
  }
}

void ProtocolThread::CarryOut() {
  // The progress is visible before anything the step sends or publishes.
  nextOffsetSeen_.store(machine_.NextOffset(), std::memory_order_relaxed);
  // By index: a frame that did not go out adds the machine's answer to it,
  // carried out in the same pass.
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    const MachineAction action = std::move(actions_[i]);
    std::visit(Overloaded{
                   [&](const act::SendErase&) {
                     const platform::WriteStatus status = tx_.SendEraseFrame();
                     if (status != platform::WriteStatus::kComplete) {
                       machine_.WriteFailed(status, actions_);
                     }
                   },
                   [&](const act::SendBlock& b) { WriteBlock(b); },
                   [&](const act::ArmGuard& g) { timers_.ArmBurnTimer(g.ms); },
                   [&](const act::StopTimer& t) { timers_.Stop(t.timer); },
                   [&](const act::ReloadImage&) {
                     if (owner_.reloadImage) owner_.reloadImage();
                   },
                   [&](const act::Publish& p) {
                     if (owner_.publish) owner_.publish(p.event);
                   },
               },
               action);
  }
  actions_.clear();
}

void ProtocolThread::WriteBlock(const act::SendBlock& b) {
  // Counted before the write: nothing the device sends in answer to this
  // block can be among them, however late this thread runs. The ring first,
  // so that bytes the receive thread moves meanwhile are counted nowhere
  // rather than twice.
  std::size_t before = ring_.Unread();
  if (owner_.inputWaiting) before += owner_.inputWaiting();
  const platform::WriteStatus status = tx_.SendBlockFrame(
      b.data.data(), b.offset >> 8, b.offset, static_cast<std::uint32_t>(b.data.size()));
  if (status != platform::WriteStatus::kComplete) {
    // Ends the transfer at once: no answer can come to a frame not sent.
    machine_.WriteFailed(status, actions_);
    return;
  }
  // Not drained: no acknowledgement counts for this block, and its guard
  // runs out.
  if (owner_.drainOutput && !owner_.drainOutput(std::chrono::milliseconds(owner_.guards.blockMs))) {
    return;
  }
  machine_.BlockLeftHost(static_cast<std::uint32_t>(before));
}

bool ProtocolThread::Turn() {
  bool worked = false;
  if (forgetRequested_.exchange(false)) machine_.ForgetRequests();
  // A guard that ran out before it was armed again (a retry's erase, right
  // after a refused block's guard ran out) ends nothing now.
  if (abandonRequested_.exchange(false) && (timers_.Running() & TMR_FW_BURN) == 0) {
    machine_.Abandon(actions_);
    CarryOut();
  }
  if (!ring_.Empty()) {
    worked = true;
    machine_.Feed(ring_.Front(), actions_);
    replyWanted_.store(machine_.BytesToReplyEnd(), std::memory_order_relaxed);
    bytesWanted_.store(machine_.BytesToFrameEnd(), std::memory_order_relaxed);
    if (owner_.frameReceived && machine_.FrameEnded()) owner_.frameReceived(machine_.LastFrame());
    CarryOut();
    ring_.Advance();
  }
  if (ring_.Empty() && eraseRequested_.exchange(false)) {
    worked = true;
    ImageSnapshot image;
    std::optional<std::uint32_t> announcement;
    {
      std::lock_guard lock(eraseMutex_);
      image = std::move(eraseImage_);
      eraseImage_ = ImageSnapshot();
      announcement = eraseAnnouncement_;
    }
    machine_.RequestErase(std::move(image), announcement, actions_);
    CarryOut();
  }
  stalled_ = false;
  if (machine_.BlockRequested()) {
    worked = true;
    const bool sent = machine_.SendNextBlock(actions_);
    CarryOut();
    // The request could not be cleared (the port is lost) and nothing was
    // left to send: the thread paces further steps instead of spinning.
    stalled_ = !sent && machine_.BlockRequested();
  }
  blockRequested_.store(machine_.BlockRequested());
  return worked;
}

bool ProtocolThread::HasWork() const {
  return !ring_.Empty() || blockRequested_.load() || eraseRequested_.load() ||
         forgetRequested_.load() || abandonRequested_.load();
}

void ProtocolThread::Round() {
  bool stalled = false;
  {
    std::lock_guard turn(turnMutex_);
    Turn();
    stalled = stalled_;
  }
  // Pauses after turnMutex_ is released, so OnData() is not held up for the 50 ms.
  if (stalled) worker_.Pause(kStallPause, [this] { return !ring_.Empty(); });
}

void ProtocolThread::Start() {
  if (worker_.Started()) return;
  std::lock_guard turn(turnMutex_);
  machine_.ResetParser();
  replyWanted_.store(machine_.BytesToReplyEnd(), std::memory_order_relaxed);
  bytesWanted_.store(machine_.BytesToFrameEnd(), std::memory_order_relaxed);
  blockRequested_.store(machine_.BlockRequested());
  turnsOnData_ = true;
  worker_.Start();
}

void ProtocolThread::Stop() {
  {
    // Taking the lock lets a turn in progress finish, and none starts on the receive thread
    // afterwards. It is released before the join because Round() needs it to end.
    std::lock_guard turn(turnMutex_);
    turnsOnData_ = false;
  }
  worker_.Stop();
}

}  // namespace brevant
