#pragma once
// The receive thread: while its run flag is set it reads the serial link and
// puts every received batch into the receive ring, then calls onData so that
// the update engine can wake. While the flag is clear it blocks.
//
// Start() resets the ring and the reply parser before the thread begins.
// SetRun(false) lets the round in progress finish (a pending read ends when
// the port is closed). Stop() ends a pending read and a wait for ring room at
// once, and joins; call it before the link, ring or parser go away.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "protocol/reply_parser.h"
#include "serial/rx_ring.h"
#include "serial/serial_link.h"

namespace brevant {

class ReceiveThread {
 public:
  ReceiveThread(SerialLink& link, RxRing& ring, ReplyParser& parser,
                std::function<void()> onData = {});
  ~ReceiveThread();  // Stop()
  ReceiveThread(const ReceiveThread&) = delete;
  ReceiveThread& operator=(const ReceiveThread&) = delete;

  void Start();
  void Stop();

  // m_bRxRun.
  void SetRun(bool run);
  bool IsRunning() const { return m_bRxRun.load(); }

 private:
  void Loop();

  SerialLink& link_;
  RxRing& ring_;
  ReplyParser& parser_;
  const std::function<void()> onData_;

  std::atomic<bool> m_bRxRun{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace brevant
