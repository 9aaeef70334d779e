#include "serial/receive_thread.h"

#include <utility>

namespace brevant {

ReceiveThread::ReceiveThread(SerialLink& link, RxRing& ring, OnData onData)
    : link_(link), ring_(ring), onData_(std::move(onData)), worker_([this] { Round(); }) {}

ReceiveThread::~ReceiveThread() {
  Stop();
}

void ReceiveThread::Start() {
  if (worker_.Started()) return;
  ring_.Resume();
  link_.ResumeReads();
  // Done here rather than on the new thread, so that the reset happens before
  // anything the starting thread does afterwards.
  ring_.Reset();
  worker_.Start();
}

void ReceiveThread::Stop() {
  if (!worker_.Started()) return;
  worker_.RequestStop();
  link_.InterruptReads();
  ring_.Stop();
  worker_.Join();
}

void ReceiveThread::SetRun(bool run) {
  worker_.SetRun(run);
  // A pause between failed re-opens ends at once; a pending read goes on
  // until the port is closed.
  if (!run) link_.WakeReader();
}

void ReceiveThread::Round() {
  const platform::ReadResult read = link_.ReadComPort(received_);
  if (read.status != platform::ReadStatus::kComplete) return;
  ring_.Put(received_.data(), read.count);
  if (!onData_) return;
  if (const std::chrono::nanoseconds fill = onData_(); fill.count() > 0) worker_.Pause(fill);
}

}  // namespace brevant
