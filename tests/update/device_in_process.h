#pragma once
// The simulator's device model on a pseudo-terminal, run by a thread of the
// test itself: the board update's tests drive it with short injected guard
// times, so every outcome, time-outs included, comes without real seconds.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "pty_port.h"
#include "sim_loop.h"
#include "sim_options.h"

namespace brevant {

// The simulator's device on a pseudo-terminal, run by a thread until Stop().
class DeviceInProcess {
 public:
  explicit DeviceInProcess(sim::DeviceConfig device) {
    options_.device = std::move(device);
    options_.baud = 0;
    port_ = sim::OpenPtyPort();
    EXPECT_TRUE(port_.Ok()) << port_.error;
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC | O_NONBLOCK), 0);
    loop_ = std::make_unique<sim::SimLoop>(options_, port_.master, port_.slaveHold, stop_[0]);
    thread_ = std::thread([this] { loop_->Run(); });
  }
  ~DeviceInProcess() {
    Stop();
    sim::ClosePtyPort(port_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  const std::string& Path() const { return port_.slavePath; }
  // Ends the device's loop; afterwards its state may be read.
  const sim::Device& Stop() {
    if (thread_.joinable()) {
      const char b = 1;
      EXPECT_EQ(::write(stop_[1], &b, 1), 1);
      thread_.join();
    }
    return loop_->GetDevice();
  }
  // The device's end of the line goes away, as a board that is unplugged:
  // the loop ends and the pseudo-terminal's master closes, so the port's
  // reads and writes fail from here on.
  void Vanish() {
    Stop();
    sim::ClosePtyPort(port_);
  }

 private:
  sim::SimOptions options_;
  sim::PtyPort port_;
  int stop_[2] = {-1, -1};
  std::unique_ptr<sim::SimLoop> loop_;
  std::thread thread_;
};

}  // namespace brevant
