#include "protocol/update_engine.h"

#include <algorithm>
#include <cstring>

#include "protocol/ansi_text.h"
#include "trace/trace.h"

namespace brevant {
namespace {

const char* const kDotTexts[6] = {"F/W updating.",    "F/W updating..",    "F/W updating...",
                                  "F/W updating....", "F/W updating.....", "F/W updating......"};

}  // namespace

UpdateEngine::UpdateEngine(RxRing& ring, ReplyParser& parser, SoftTimers& timers, Transmitter& tx,
                           ControlSurface& surface, EngineHost& host,
                           std::span<const std::uint8_t> image, ImageSizeFn imageSize)
    : ring_(ring),
      parser_(parser),
      timers_(timers),
      tx_(tx),
      surface_(surface),
      host_(host),
      imageBuffer_(image),
      imageSize_(std::move(imageSize)) {}

UpdateEngine::~UpdateEngine() {
  Stop();
}

void UpdateEngine::SetNextOffset(std::uint32_t v) {
  m_nNextOffset = v;
  nextOffsetSeen_.store(v, std::memory_order_relaxed);
}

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
  if (!ring_.Empty()) {
    worked = true;
    if (parser_.Feed(ring_.Front()) == PARSE_COMPLETE) {
      timers_.Stop(TMR_ProtocolCommunication);
      HandleEvent(parser_.DecodeReply());
    }
    ring_.Advance();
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

void UpdateEngine::HandleEvent(ReplyEvent event) {
  switch (event) {
    case REPLY_DFU_ON:
      surface_.SetStatusColor(2);
      surface_.SetStatusText("DFU is Activated.");
      surface_.SetControlText(IDC_BTN_SW_CONNECT, "SW Disconnect");
      surface_.EnableControl(IDC_BTN_SW_CONNECT, true);
      break;
    case REPLY_DFU_OFF:
      surface_.SetStatusColor(1);
      DisableFileControls(surface_);
      surface_.SetStatusText("DFU is Deactivated.");
      surface_.EnableControl(IDC_BTN_SW_CONNECT, false);
      surface_.SetControlText(IDC_BTN_SW_CONNECT, "SW Connect");
      break;
    case REPLY_EXEC_INFO:
      m_nDotPhase = 0;
      surface_.SetStatusColor(2);
      surface_.SetProgressPos(0);
      surface_.SetStatusText("Press [Start] to update F/W.");
      surface_.SetControlText(IDC_TEXT_EXECUTE, AnsiToUtf8(parser_.ExecText()));
      host_.OnSwConnect();
      parser_.g_sysMode = 0;
      host_.PrepareForUpdate();
      break;
    case REPLY_ERASE_FAIL:
      surface_.SetStatusColor(1);
      surface_.SetStatusText("Error. Please try to re-Start.");
      if (parser_.g_sysMode == 0) surface_.EnableControl(IDC_BTN_OPEN_FW, true);
      break;
    case REPLY_ERASE_OK:
      surface_.SetStatusColor(1);
      surface_.SetStatusText("Flash memory has cleaned.");
      if (parser_.g_sysMode == 0) {
        m_pImage = imageBuffer_.data();
        // Block addresses carry 16 bits: a transfer past 64 KiB would wrap
        // and overwrite the start of the device's flash. Never past the
        // buffer either.
        m_nImageSize = std::min(
            {imageSize_(), kAddressableBytes, static_cast<std::uint32_t>(imageBuffer_.size())});
        imageSizeSeen_.store(m_nImageSize, std::memory_order_relaxed);
        SetPendingRequest(CMD_UPDATE_APROM);
      }
      SetNextOffset(0);
      timers_.ArmBurnTimer(1000);
      break;
    case REPLY_WRITE_FAIL:
      SetPendingRequest(0);
      surface_.EnableControl(IDC_BTN_OPEN_FW, true);
      surface_.SetStatusColor(1);
      surface_.SetStatusText("Error. Please try to Re-Start.");
      surface_.SetControlText(IDC_BTN_START, "Re-Start");
      break;
    case REPLY_WRITE_OK: {
      if (parser_.g_sysMode != 0) break;
      // Share of the image sent, coarsely quantised by truncating divisions.
      // Nothing sent yet shows 0; an image too small for the divisor shows 100.
      int pos = 0;
      if (m_nNextOffset != 0) {
        const std::uint32_t q = (m_nImageSize * 100u) / m_nNextOffset;
        pos = q == 0 ? 100 : static_cast<int>(10000u / q);
      }
      surface_.SetProgressPos(pos);
      if (m_nNextOffset < m_nImageSize) {
        surface_.SetStatusColor(1);
        surface_.SetStatusText(kDotTexts[m_nDotPhase]);
        SetPendingRequest(CMD_UPDATE_APROM);
        m_nDotPhase = (m_nDotPhase + 1) % 6;
      } else {
        timers_.Stop(TMR_FW_BURN);
        SetPendingRequest(0);
        surface_.EnableControl(IDC_BTN_OPEN_FW, true);
        surface_.SetStatusColor(2);
        surface_.SetStatusText("Finish. Press SW Disconnect button to execute.");
        surface_.SetControlText(IDC_BTN_START, "Re-Start");
      }
      break;
    }
    default:
      surface_.SetStatusColor(1);
      surface_.SetStatusText("System reject / Unknow command.");
      break;
  }
}

bool UpdateEngine::BlockStep() {
  SetPendingRequest(0);
  TraceLine("To do CMD_UPDATE_APROM", 1, 1);
  if (m_nNextOffset >= m_nImageSize || m_pImage == nullptr) return false;
  // m_nImageSize never exceeds the buffer, whose size is a multiple of the
  // block size, so a whole block is always inside it.
  std::memcpy(m_blockBuffer.data(), m_pImage + m_nNextOffset, BLOCK_SIZE);
  const std::uint32_t o = m_nNextOffset;
  SetNextOffset(o + BLOCK_SIZE);
  tx_.SendBlockFrame(m_blockBuffer.data(), o >> 8, o, BLOCK_SIZE);
  timers_.ArmBurnTimer(1000);
  return true;
}

bool UpdateEngine::HasWork() const {
  return !ring_.Empty() || m_nPendingRequest == CMD_UPDATE_APROM;
}

void UpdateEngine::ThreadBody() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (stalled_) {
        cv_.wait_for(lock, kStallPause, [&] { return stop_ || !run_ || !ring_.Empty(); });
      }
      cv_.wait(lock, [&] { return stop_ || (run_ && HasWork()); });
      if (stop_) return;
    }
    Turn();
  }
}

void UpdateEngine::Start() {
  std::lock_guard lock(mutex_);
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
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void UpdateEngine::SetRun(bool run) {
  {
    std::lock_guard lock(mutex_);
    run_ = run;
  }
  cv_.notify_all();
}

void UpdateEngine::Wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

}  // namespace brevant
