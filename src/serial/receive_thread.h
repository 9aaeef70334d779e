#pragma once
// The receive thread: while its run flag is set it reads the serial link and
// puts every received batch into the receive ring, then calls onData so that
// the protocol thread can wake. While the flag is clear it blocks.
//
// Start() resets the ring before the thread begins. SetRun(false) lets the
// round in progress finish (a pending read ends when the port is closed).
// Stop() ends a pending read and a wait for ring room at once, and joins;
// call it before the link or the ring go away.

#include <functional>

#include "serial/rx_ring.h"
#include "serial/serial_link.h"
#include "serial/worker_thread.h"

namespace brevant {

class ReceiveThread {
 public:
  ReceiveThread(SerialLink& link, RxRing& ring, std::function<void()> onData = {});
  ~ReceiveThread();  // Stop()
  ReceiveThread(const ReceiveThread&) = delete;
  ReceiveThread& operator=(const ReceiveThread&) = delete;

  void Start();
  void Stop();

  void SetRun(bool run);
  bool IsRunning() const { return worker_.IsRunning(); }

 private:
  void Round();

  SerialLink& link_;
  RxRing& ring_;
  const std::function<void()> onData_;
  WorkerThread worker_;
};

}  // namespace brevant
