#pragma once
// The update engine: the body of the protocol thread. It takes received
// bytes one at a time from the receive ring, feeds them to the reply parser,
// publishes what each decoded reply means as a typed event (update_events.h),
// and drives the transfer of the firmware image, one 256-byte block per
// acknowledgement.
//
// Who owns which wait:
//   - this thread blocks while its run flag is off, or while the ring is
//     empty and no block is requested; the receive thread wakes it (Wake())
//     after each batch it puts into the ring;
//   - the guard time-out of a block or of the erase is TMR_FW_BURN, armed
//     here and checked by the timer thread;
//   - the port's write bounds itself (the serial link);
//   - while a block request cannot be cleared because the port is lost and
//     nothing is left to send, the block step repeats every 50 ms, not
//     continuously.
// Only this thread feeds the parser, reads the execute text and the system
// mode, and touches the pending request and the transfer fields; front ends
// read the progress through the atomic observers.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "protocol/reply_parser.h"
#include "protocol/soft_timers.h"
#include "protocol/transmitter.h"
#include "protocol/update_events.h"
#include "serial/rx_ring.h"

namespace brevant {

inline constexpr std::uint32_t CMD_UPDATE_APROM = 160;

// Bytes a transfer can address: a block's address field carries 16 bits.
inline constexpr std::uint32_t kAddressableBytes = 0x10000;

// What the engine needs of its owner beyond the event observer.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // Called when the execute information arrives. The window runs its SW
  // Connect command here (the DFU switch frame chosen by the button
  // caption); the command line sends nothing.
  virtual void OnSwConnect() = 0;
  // Sets the device limits, makes the update possible and reloads the image.
  virtual bool PrepareForUpdate() = 0;
  // Sends the erase frame and arms its guard (a requested erase, below).
  virtual void SendErase() {}
  // True while the port handle is valid.
  virtual bool PortHandleValid() = 0;
};

class UpdateEngine {
 public:
  // The number of image bytes to send, read at the erase acknowledgement:
  // 0 when there is no image to send (none loaded, or the last load failed).
  using ImageSizeFn = std::function<std::uint32_t()>;

  UpdateEngine(RxRing& ring, ReplyParser& parser, SoftTimers& timers, Transmitter& tx,
               UpdateObserver& observer, EngineHost& host, std::span<const std::uint8_t> image,
               ImageSizeFn imageSize);
  ~UpdateEngine();
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  // One turn: at most one byte taken from the ring and at most one block
  // step. Returns true when it did either.
  bool Turn();

  // The actions of one reply event.
  void HandleEvent(ReplyEvent event);

  // Stores the request unless the port handle is invalid ("Invalid device!").
  bool SetPendingRequest(std::uint32_t code);

  // The command line's Start (any thread): on this thread, once every byte
  // already received has been handled, the host sends the erase; or, when
  // the device's last report put it in a nonzero system mode, EraseRefused
  // is published and nothing is sent.
  void RequestErase();

  // The erase frame is about to go out (any thread, before the frame): its
  // reply is awaited, and replies of a transfer now belong to this run.
  void NoteEraseSent();
  // A new port session (any thread): no request is outstanding, and erase or
  // block replies before this run's erase are stale input, dropped.
  void ForgetRequests();
  // The guard timer ran out (any thread): the transfer is over, its
  // outstanding request no longer awaited.
  void Abandon();

  // The protocol thread.
  void Start();
  void Stop();  // wakes and joins; idempotent
  void SetRun(bool run);
  void Wake();

  std::uint32_t NextOffset() const { return nextOffsetSeen_.load(std::memory_order_relaxed); }
  std::uint32_t BlocksSent() const { return NextOffset() / BLOCK_SIZE; }
  std::uint32_t ImageSizeInTransfer() const {
    return imageSizeSeen_.load(std::memory_order_relaxed);
  }
  std::uint32_t PendingRequest() const { return m_nPendingRequest; }

 private:
  bool BlockStep();  // true when a block was sent
  // A reply of the erase or block kind that answers no outstanding request:
  // dropped as stale before this run's erase, else a protocol error that
  // ends the transfer.
  void Unexpected(ReplyEvent event);
  // Ends the transfer: nothing is awaited, nothing more is sent.
  void StopTransfer();
  void ApplyRequests();  // takes what other threads asked for (forget, abandon)
  // Index of the last block sent since the erase (0 when none was).
  std::uint32_t LastBlockIndex() const;
  void ThreadBody();
  bool HasWork() const;
  void SetNextOffset(std::uint32_t v);

  RxRing& ring_;
  ReplyParser& parser_;
  SoftTimers& timers_;
  Transmitter& tx_;
  UpdateObserver& observer_;
  EngineHost& host_;
  std::span<const std::uint8_t> imageBuffer_;
  ImageSizeFn imageSize_;

  std::uint32_t m_nNextOffset = 0;
  std::uint32_t m_nImageSize = 0;
  const std::uint8_t* m_pImage = nullptr;
  std::array<std::uint8_t, BLOCK_SIZE> m_blockBuffer{};
  std::uint32_t m_nPendingRequest = 0;
  std::atomic<bool> eraseRequested_{false};
  // The one outstanding request. The erase is noted on the thread that sends
  // it, hence atomic; the block fields belong to this thread.
  std::atomic<bool> eraseAwaited_{false};
  std::atomic<bool> eraseSent_{false};  // an erase went out in this port session
  std::atomic<bool> forgetRequested_{false};
  std::atomic<bool> abandonRequested_{false};
  bool blockAwaited_ = false;  // block blocksAcked_ is out, its reply not yet taken
  bool inTransfer_ = false;    // from the erase acknowledgement to the last block's
  std::uint32_t blocksAcked_ = 0;
  std::uint32_t blocksTotal_ = 0;
  bool stalled_ = false;
  static constexpr std::chrono::milliseconds kStallPause{50};

  std::atomic<std::uint32_t> nextOffsetSeen_{0};
  std::atomic<std::uint32_t> imageSizeSeen_{0};

  std::mutex mutex_;
  std::condition_variable cv_;
  bool run_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace brevant
