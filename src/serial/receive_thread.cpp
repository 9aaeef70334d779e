#include "serial/receive_thread.h"

#include <utility>

namespace brevant {

ReceiveThread::ReceiveThread(SerialLink& link, RxRing& ring, ReplyParser& parser,
                             std::function<void()> onData)
    : link_(link), ring_(ring), parser_(parser), onData_(std::move(onData)) {}

ReceiveThread::~ReceiveThread() {
  Stop();
}

void ReceiveThread::Start() {
  if (thread_.joinable()) return;
  stop_.store(false);
  ring_.Resume();
  link_.ResumeReads();
  // Done here rather than on the new thread, so that the reset happens before
  // anything the starting thread does afterwards.
  ring_.Reset();
  parser_.ResetParser();
  thread_ = std::thread([this] { Loop(); });
}

void ReceiveThread::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  link_.InterruptReads();
  ring_.Stop();
  thread_.join();
}

void ReceiveThread::SetRun(bool run) {
  {
    std::lock_guard lock(mutex_);
    m_bRxRun.store(run);
  }
  wake_.notify_all();
  // A pause between failed re-opens ends at once; a pending read goes on
  // until the port is closed.
  if (!run) link_.WakeReader();
}

void ReceiveThread::Loop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_.load() || m_bRxRun.load(); });
      if (stop_.load()) return;
    }
    const std::uint32_t n = link_.ReadComPort();
    if (n == 0) continue;
    ring_.Put(link_.m_rxBuffer.data(), n);
    if (onData_) onData_();
  }
}

}  // namespace brevant
