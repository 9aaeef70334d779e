#pragma once
// The simulator's event loop: reads the host's bytes from the pty master at
// the line rate, hands them to the decoder and the device, and writes the
// device's replies back at the line rate once their delays have passed.
// Waits only in ppoll(): on the master, on the stop descriptor, and until
// the next deadline of a monotonic clock.

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "command_decoder.h"
#include "device.h"
#include "line_pacer.h"
#include "sim_options.h"

namespace brevant::sim {

class SimLoop {
 public:
  // `masterFd` must be non-blocking; `stopFd` becoming readable ends the run.
  // `slaveFd` is the simulator's own descriptor of the port, through which
  // it sees whether the host has read everything before the session ends.
  SimLoop(const SimOptions& options, int masterFd, int slaveFd, int stopFd);

  // Runs until the stop descriptor is readable or, with --once, the DFU off
  // reply has been written. Returns false, with `Error()` set, when the line
  // failed.
  bool Run();

  const std::string& Error() const { return error_; }
  const Device& GetDevice() const { return device_; }
  std::uint64_t StrayBytes() const { return decoder_.StrayBytes(); }

 private:
  struct Scheduled {
    std::int64_t dueAt = 0;
    Bytes bytes;
    bool endSession = false;
  };

  bool Receive(std::int64_t now, std::size_t limit);
  void HandleBytes(std::span<const std::uint8_t> bytes, std::int64_t now);
  void ReleaseDueReplies(std::int64_t now);
  bool Transmit(std::int64_t now);
  bool Fail(const char* what);
  void LetTheHostRead();

  int master_;
  int slave_;
  int stop_;
  bool verbose_;
  CommandDecoder decoder_;
  Device device_;
  LinePacer rx_;
  LinePacer tx_;
  std::deque<Scheduled> schedule_;  // due times never decrease
  std::vector<std::uint8_t> txQueue_;
  std::size_t txHead_ = 0;  // first unsent byte of txQueue_
  bool txBlocked_ = false;  // the pty took no more; wait for POLLOUT
  std::uint64_t queuedTotal_ = 0;
  std::uint64_t sentTotal_ = 0;
  bool sessionEnds_ = false;
  std::uint64_t sessionEndsAt_ = 0;  // sentTotal_ at which the session is over
  std::string error_;
};

}  // namespace brevant::sim
