/*
 * Runs a firmware update as a loop of small turns on one thread. Each turn takes over requests
 * left by other threads, handles up to one received byte, and may then send an erase or a block.
 * An accepted erase reply sets the size and requests the first block; each accepted block reply
 * requests the next, so replies pace the transfer. Other threads leave atomic flags and wake the
 * loop, while the block fields change only inside a turn. An erase must be noted before its frame
 * goes out, or its reply counts as unexpected.
 */
#include "protocol/update_engine.h"

#include <algorithm>
#include <cstring>

#include "protocol/ansi_text.h"
#include "protocol/update_timeouts.h"
#include "trace/trace.h"

namespace brevant {

// Keeps references and a view of the image without owning them, so they must outlive the engine.
// No thread runs until Start.
UpdateEngine::UpdateEngine(RxRing& ring, ReplyParser& parser, SoftTimers& timers, Transmitter& tx,
                           UpdateObserver& observer, EngineHost& host,
                           std::span<const std::uint8_t> image, ImageSizeFn imageSize)
    : ring_(ring),
      parser_(parser),
      timers_(timers),
      tx_(tx),
      observer_(observer),
      host_(host),
      imageBuffer_(image),
      imageSize_(std::move(imageSize)) {}

UpdateEngine::~UpdateEngine() {
  Stop();
}

void UpdateEngine::SetNextOffset(std::uint32_t v) {
  // The plain field serves this thread's arithmetic; the atomic copy lets other threads read the
  // progress.
  m_nNextOffset = v;
  nextOffsetSeen_.store(v, std::memory_order_relaxed);
}

// On an invalid port the old request stays in place, even when the new code is 0. Turn relies on
// this to detect a stall.
bool UpdateEngine::SetPendingRequest(std::uint32_t code) {
  if (!host_.PortHandleValid()) {
    TraceLine("Invalid device!", 1, 1);
    return false;
  }
  m_nPendingRequest = code;
  return true;
}

bool UpdateEngine::Turn() {
  bool worked = false;
  // Comes first so that a reply completed in this turn is judged after a forget or abandon, not by
  // the old transfer's state.
  ApplyRequests();
  if (!ring_.Empty()) {
    worked = true;
    if (parser_.Feed(ring_.Front()) == PARSE_COMPLETE) {
      timers_.Stop(TMR_ProtocolCommunication);
      HandleEvent(parser_.DecodeReply());
    }
    ring_.Advance();
  }
  // The order of the test matters: while bytes remain, the exchange is not reached and the erase
  // request stays set. The mode checked below thus reflects every byte received so far.
  if (ring_.Empty() && eraseRequested_.exchange(false)) {
    worked = true;
    if (parser_.g_sysMode != 0) {
      observer_.OnUpdateEvent(ev::EraseRefused{parser_.g_sysMode});
    } else {
      host_.SendErase();
    }
  }
  stalled_ = false;
  if (m_nPendingRequest == CMD_UPDATE_APROM) {
    worked = true;
    const bool sent = BlockStep();
    // The request could not be cleared (the port is lost) and nothing was
    // left to send: the thread paces further steps instead of spinning.
    stalled_ = !sent && m_nPendingRequest == CMD_UPDATE_APROM;
  }
  return worked;
}

void UpdateEngine::ApplyRequests() {
  // The erase flags are left alone because ForgetRequests has already cleared them; clearing them
  // here could wipe out an erase noted since then.
  if (forgetRequested_.exchange(false)) {
    blockAwaited_ = false;
    inTransfer_ = false;
    m_nPendingRequest = 0;
  }
  if (abandonRequested_.exchange(false)) StopTransfer();
}

void UpdateEngine::StopTransfer() {
  eraseAwaited_.store(false);
  blockAwaited_ = false;
  inTransfer_ = false;
  // Written directly, since SetPendingRequest would keep the old request on a lost port.
  m_nPendingRequest = 0;
}

void UpdateEngine::NoteEraseSent() {
  eraseSent_.store(true);
  eraseAwaited_.store(true);
}

void UpdateEngine::ForgetRequests() {
  eraseSent_.store(false);
  eraseAwaited_.store(false);
  forgetRequested_.store(true);
  Wake();
}

void UpdateEngine::Abandon() {
  abandonRequested_.store(true);
  Wake();
}

void UpdateEngine::Unexpected(ReplyEvent event) {
  const bool write = event == REPLY_WRITE_OK || event == REPLY_WRITE_FAIL;
  const char* what = write ? (event == REPLY_WRITE_OK ? "block acknowledgement" : "block refusal")
                           : (event == REPLY_ERASE_OK ? "erase acknowledgement" : "erase refusal");
  // A stale reply is only traced; the guard timer and the transfer state stay untouched.
  if (!eraseSent_.load()) {
    // Nothing of this run can be answered yet: a late reply of an earlier one.
    TraceLine(std::string("Dropped a stale ") + what + " received before this run's erase", 1, 1);
    return;
  }
  TraceLine(std::string("Protocol error: a ") + what + " answers no outstanding request (" +
                std::to_string(blocksAcked_) + " blocks acknowledged)",
            1, 1);
  const std::uint32_t acked = blocksAcked_;
  timers_.Stop(TMR_FW_BURN);
  StopTransfer();
  observer_.OnUpdateEvent(ev::ProtocolError{event, acked});
}

void UpdateEngine::HandleEvent(ReplyEvent event) {
  switch (event) {
    case REPLY_DFU_ON:
      observer_.OnUpdateEvent(ev::DfuOn{});
      break;
    case REPLY_DFU_OFF:
      observer_.OnUpdateEvent(ev::DfuOff{});
      break;
    case REPLY_EXEC_INFO:
      // Either flag means a request or transfer is open, so this announcement ends the update
      // instead of preparing a new one.
      if (inTransfer_ || eraseAwaited_.load()) {
        // The device announced itself again while a request was outstanding:
        // it restarted. The image being sent is not reloaded.
        TraceLine("The device restarted during the update", 1, 1);
        timers_.Stop(TMR_FW_BURN);
        StopTransfer();
        parser_.g_sysMode = 0;
        observer_.OnUpdateEvent(ev::DeviceRestarted{AnsiToUtf8(parser_.ExecText())});
        break;
      }
      observer_.OnUpdateEvent(ev::ExecuteInformation{AnsiToUtf8(parser_.ExecText())});
      host_.OnSwConnect();
      parser_.g_sysMode = 0;
      host_.PrepareForUpdate();
      break;
    case REPLY_ERASE_FAIL:
      // The exchange uses up the expectation, so a second erase reply counts as unexpected.
      if (!eraseAwaited_.exchange(false)) {
        Unexpected(event);
        break;
      }
      StopTransfer();
      observer_.OnUpdateEvent(ev::EraseFailed{parser_.g_sysMode});
      break;
    case REPLY_ERASE_OK: {
      if (!eraseAwaited_.exchange(false) || blockAwaited_) {
        Unexpected(event);
        break;
      }
      // Block addresses carry 16 bits: a transfer past 64 KiB would wrap and
      // overwrite the start of the device's flash. Never past the buffer
      // either (a failed load can leave a size beyond it).
      const std::uint32_t size = std::min(
          {imageSize_(), kAddressableBytes, static_cast<std::uint32_t>(imageBuffer_.size())});
      observer_.OnUpdateEvent(ev::Erased{parser_.g_sysMode, parser_.g_sysMode == 0 ? size : 0});
      blocksAcked_ = 0;
      blockAwaited_ = false;
      inTransfer_ = false;
      if (parser_.g_sysMode == 0) {
        m_pImage = imageBuffer_.data();
        m_nImageSize = size;
        // Rounds up: 1000 bytes give (1000 + 255) / 256 = 4 blocks. A size of 0 gives none, so
        // inTransfer_ stays false and BlockStep sends nothing.
        blocksTotal_ = (size + BLOCK_SIZE - 1) / BLOCK_SIZE;
        inTransfer_ = blocksTotal_ > 0;
        imageSizeSeen_.store(m_nImageSize, std::memory_order_relaxed);
        // Turn sees this request after the handler returns, so the first block can leave in the
        // same turn, once the offset below is back at 0.
        SetPendingRequest(CMD_UPDATE_APROM);
      }
      SetNextOffset(0);
      timers_.ArmBurnTimer(kBlockGuardMs);
      break;
    }
    case REPLY_WRITE_FAIL:
      if (!blockAwaited_) {
        Unexpected(event);
        break;
      }
      SetPendingRequest(0);
      StopTransfer();
      // StopTransfer leaves the offset as it was, so the index still names the refused block.
      observer_.OnUpdateEvent(ev::BlockRefused{LastBlockIndex()});
      break;
    case REPLY_WRITE_OK: {
      if (parser_.g_sysMode != 0) break;
      if (!blockAwaited_) {
        Unexpected(event);
        break;
      }
      // The reply answers the one block out: block blocksAcked_.
      blockAwaited_ = false;
      ++blocksAcked_;
      const std::uint32_t acked = blocksAcked_ * BLOCK_SIZE;
      const bool more = blocksAcked_ < blocksTotal_;
      ev::BlockAcknowledged ack;
      ack.block = blocksAcked_ - 1;
      // The last block may be partly filler: with 1000 image bytes, four acknowledged blocks make
      // 1024, reported as 1000. The sent count is not capped and reads 1024.
      ack.bytes = std::min(acked, m_nImageSize);
      ack.sent = m_nNextOffset;
      ack.total = m_nImageSize;
      ack.more = more;
      observer_.OnUpdateEvent(ack);
      if (more) {
        SetPendingRequest(CMD_UPDATE_APROM);
      } else {
        // The guard armed with the last block must not run out after the transfer has finished.
        timers_.Stop(TMR_FW_BURN);
        SetPendingRequest(0);
        inTransfer_ = false;
        observer_.OnUpdateEvent(ev::Finished{ack.bytes, blocksAcked_});
      }
      break;
    }
    // Device id, system mode and unrecognised replies end up here.
    default:
      observer_.OnUpdateEvent(ev::ReplyRejected{event, parser_.g_sysMode});
      break;
  }
}

std::uint32_t UpdateEngine::LastBlockIndex() const {
  // The offset already points past the last block: 768 gives 767 / 256 = 2, the third block.
  return m_nNextOffset == 0 ? 0 : static_cast<std::uint32_t>((m_nNextOffset - 1) / BLOCK_SIZE);
}

bool UpdateEngine::BlockStep() {
  // Cleared before sending so that one request yields at most one block; the next acknowledgement
  // sets it again.
  SetPendingRequest(0);
  TraceLine("To do CMD_UPDATE_APROM", 1, 1);
  // One request outstanding at a time: the next block only after the reply
  // to the last one.
  if (!inTransfer_ || blockAwaited_) return false;
  if (m_nNextOffset >= m_nImageSize || m_pImage == nullptr) return false;
  // m_nImageSize never exceeds the buffer, whose size is a multiple of the
  // block size, so a whole block is always inside it.
  std::memcpy(m_blockBuffer.data(), m_pImage + m_nNextOffset, BLOCK_SIZE);
  const std::uint32_t o = m_nNextOffset;
  SetNextOffset(o + BLOCK_SIZE);
  blockAwaited_ = true;
  // The size cap applied at the erase reply keeps o below 0x10000, so o >> 8 fits in one byte.
  tx_.SendBlockFrame(m_blockBuffer.data(), o >> 8, o, BLOCK_SIZE);
  timers_.ArmBurnTimer(kBlockGuardMs);
  return true;
}

bool UpdateEngine::HasWork() const {
  return !ring_.Empty() || m_nPendingRequest == CMD_UPDATE_APROM ||
         eraseRequested_.load(std::memory_order_relaxed) || forgetRequested_.load() ||
         abandonRequested_.load();
}

void UpdateEngine::RequestErase() {
  eraseRequested_.store(true);
  Wake();
}

void UpdateEngine::ThreadBody() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (stalled_) {
        // Waits at most 50 ms, less if bytes arrive, the run flag drops or a stop is asked for;
        // otherwise the uncleared request would make the next wait return at once.
        cv_.wait_for(lock, kStallPause, [&] { return stop_ || !run_ || !ring_.Empty(); });
      }
      cv_.wait(lock, [&] { return stop_ || (run_ && HasWork()); });
      if (stop_) return;
    }
    // Runs without the lock, because handlers may call back into Wake or SetRun, which take the
    // same mutex. A stop therefore takes effect between turns.
    Turn();
  }
}

void UpdateEngine::Start() {
  std::lock_guard lock(mutex_);
  // A second Start does nothing while the thread exists; after a joined Stop a new one can begin.
  // It still idles until SetRun(true).
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { ThreadBody(); });
}

void UpdateEngine::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  // A thread cannot join itself, so a Stop called from a handler only sets the flag and returns.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void UpdateEngine::SetRun(bool run) {
  {
    std::lock_guard lock(mutex_);
    run_ = run;
  }
  cv_.notify_all();
}

// Callers set their flag before this. Taking the mutex, even briefly, means the loop either sees
// the flag in its check or is already waiting when notified, so no wake-up is lost.
void UpdateEngine::Wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

}  // namespace brevant
