#pragma once
// The receive thread: while its run flag is set it reads the serial link and
// puts every received batch into the receive ring, then calls onData, which
// handles the bytes (or has them handled) and says how long to let the line
// fill before the next read (a reply's rest, on its way); the thread waits
// that long, or until a stop. While the flag is clear it blocks.
//
// Start() resets the ring before the thread begins. SetRun(false) lets the
// round in progress finish (a pending read ends when the port is closed).
// Stop() ends a pending read and a wait for ring room at once, and joins;
// call it before the link or the ring go away.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "serial/rx_ring.h"
#include "serial/serial_link.h"
#include "serial/worker_thread.h"

namespace brevant {

class ReceiveThread {
 public:
  using OnData = std::function<std::chrono::nanoseconds()>;
  ReceiveThread(SerialLink& link, RxRing& ring, OnData onData = {});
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
  const OnData onData_;
  // The bytes of the read under way, until they are put into the ring; the
  // worker's own.
  std::array<std::uint8_t, SerialLink::kReadMax> received_{};
  WorkerThread worker_;
};

}  // namespace brevant
