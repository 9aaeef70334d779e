#include "serial/serial_link.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/system_error.h"
#include "trace/trace.h"

namespace brevant {

using Clock = std::chrono::steady_clock;

SerialLink::SerialLink(DeviceFactory factory) : factory_(std::move(factory)) {}

SerialLink::~SerialLink() {
  Close();
}

SerialLink::Device SerialLink::Current() const {
  std::lock_guard lock(deviceMutex_);
  return device_;
}

SerialLink::Device SerialLink::TakeDevice() {
  std::lock_guard lock(deviceMutex_);
  return std::exchange(device_, nullptr);
}

bool SerialLink::IsOpen() const {
  return Current() != nullptr;
}

void SerialLink::SetPortName(std::string name) {
  std::lock_guard lock(settingsMutex_);
  portName_ = std::move(name);
}

std::string SerialLink::PortName() const {
  std::lock_guard lock(settingsMutex_);
  return portName_;
}

void SerialLink::SetReadIntervalOverride(std::optional<int> ms) {
  const int forced = ms ? std::max(*ms, 0) : -1;
  int interval = forced;
  {
    std::lock_guard lock(settingsMutex_);
    readIntervalOverride_ = forced;
    if (forced < 0) interval = openedIntervalMs_;
  }
  if (Device device = Current()) device->SetReadInterval(interval);
}

void SerialLink::SetWriteTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard write(writeMutex_);
  writeTimeout_ = timeout;
}

bool SerialLink::OpenComPort(std::string name) {
  std::lock_guard open(openMutex_);
  ownerClosed_.store(false);
  return OpenLocked(name);
}

bool SerialLink::OpenLocked(const std::string& name) {
  const int ruleInterval = openedByCommand_.load() ? kReopenReadIntervalMs : kReadIntervalMs;
  int forced = -1;
  {
    std::lock_guard lock(settingsMutex_);
    forced = readIntervalOverride_;
  }
  const std::string path = platform::SerialDevicePath(name);

  if (Device old = TakeDevice()) old->Close(false);

  platform::SerialOpenResult opened = factory_(path);
  {
    std::lock_guard lock(settingsMutex_);
    refusal_ = opened.device ? std::string() : opened.reason;
    if (!opened.device) lastOpenError_ = opened.error;
  }
  if (!opened.device) {
    TraceLine("Failed to open " + path + ";Error code:" + std::to_string(opened.error));
    TraceLine(opened.reason.empty() ? platform::SystemErrorText(opened.error) : opened.reason,
              {.time = false});
    return false;
  }
  TraceLine(path + " opened!");

  {
    std::lock_guard lock(settingsMutex_);
    openedIntervalMs_ = ruleInterval;
  }
  const int baud = opened.device->Configure(forced >= 0 ? forced : ruleInterval);
  opened.device->Purge(true, true);
  char text[32];
  std::snprintf(text, sizeof text, "BaudRate:%d", baud);
  TraceLine(text);
  for (const std::string& note : opened.device->TakeNotes()) TraceLine(note);

  std::lock_guard lock(deviceMutex_);
  if (interrupted_.load()) opened.device->InterruptReads();
  device_ = std::move(opened.device);
  return true;
}

std::string SerialLink::OpenRefusal() const {
  std::lock_guard lock(settingsMutex_);
  return refusal_;
}

std::uint32_t SerialLink::LastOpenError() const {
  std::lock_guard lock(settingsMutex_);
  return lastOpenError_;
}

platform::ReadResult SerialLink::ReadComPort(std::span<std::uint8_t> into) {
  const platform::ReadResult nothing{platform::ReadStatus::kAborted, 0, 0};
  if (interrupted_.load()) return nothing;

  Device device = Current();
  if (!device) {
    // The handle is invalid: a re-open failed, or the port was closed.
    if (ownerClosed_.load()) {
      Pause(kReopenPause, Epoch());  // closed on purpose: nothing to do until woken
    } else {
      ReopenAfterFailure();
    }
    return nothing;
  }

  const platform::ReadResult result = device->Read(into.data(), std::min(into.size(), kReadMax));
  switch (result.status) {
    case platform::ReadStatus::kComplete:
      return result;
    case platform::ReadStatus::kAborted:
      TraceLine("GetOverlappedResult error" + std::to_string(result.error));
      return result;
    case platform::ReadStatus::kFailed:
      break;
  }
  if (readFailed_ && !readFailed_(result.error, device->ServerRefusal())) {
    // Kept closed, as by Close(), until the next OpenComPort.
    std::lock_guard open(openMutex_);
    ownerClosed_.store(true);
    {
      std::lock_guard lock(deviceMutex_);
      if (device_ == device) device_.reset();
    }
    device->Close(false);
    return result;
  }
  device.reset();
  ReopenAfterFailure();
  return result;
}

void SerialLink::ReopenAfterFailure() {
  // Taken before the pause, so that a Close() or WakeReader() from here on makes the check under
  // openMutex_ give up.
  const std::uint64_t epoch = Epoch();
  if (lastReopen_) {
    const Clock::duration since = Clock::now() - *lastReopen_;
    // If the last attempt was 30 ms ago, this waits 20 ms; after 50 ms or more it goes ahead at
    // once.
    if (since < kReopenPause && !Pause(kReopenPause - since, epoch)) return;
  }
  std::lock_guard open(openMutex_);
  if (ownerClosed_.load() || interrupted_.load() || Epoch() != epoch) return;
  // Stamped before the open, so the spacing runs from start to start: an attempt that takes 60 ms
  // uses up the pause itself.
  lastReopen_ = Clock::now();
  OpenLocked(PortName());
}

platform::WriteStatus SerialLink::WriteComPort(std::span<const std::uint8_t> frame) {
  std::lock_guard write(writeMutex_);
  Device device = Current();
  if (!device) return platform::WriteStatus::kFailed;  // no open handle: nothing went out
  const platform::WriteStatus status = device->Write(frame.data(), frame.size(), writeTimeout_);
  if (status != platform::WriteStatus::kTimedOut) return status;
  TraceLine("Timeout[Write PENDING]");
  if (Device now = Current()) now->Purge(false, true);
  return status;
}

std::size_t SerialLink::InputWaiting() const {
  Device device = Current();
  return device ? device->InputWaiting() : 0;
}

bool SerialLink::DrainOutput(std::chrono::milliseconds timeout) {
  Device device = Current();
  return device && device->DrainOutput(timeout);
}

bool SerialLink::Close() {
  // Comes before openMutex_ is taken, so a re-open that is pausing or waiting for that lock finds
  // its epoch changed.
  WakeReader();
  std::lock_guard open(openMutex_);
  // Set even when no device is open, so that a re-open that gets openMutex_ next gives up.
  ownerClosed_.store(true);
  Device device = TakeDevice();
  if (!device) return false;
  device->Close(true);
  return true;
}

void SerialLink::WakeReader() {
  {
    std::lock_guard lock(wakeMutex_);
    // Changed under wakeMutex_, so that a Pause() cannot miss it between its test and its sleep.
    ++wakeEpoch_;
  }
  wakeCv_.notify_all();
}

void SerialLink::InterruptReads() {
  {
    std::lock_guard lock(deviceMutex_);
    interrupted_.store(true);
    if (device_) device_->InterruptReads();
  }
  WakeReader();
}

void SerialLink::ResumeReads() {
  std::lock_guard lock(deviceMutex_);
  interrupted_.store(false);
  if (device_) device_->ResumeReads();
}

std::uint64_t SerialLink::Epoch() const {
  std::lock_guard lock(wakeMutex_);
  return wakeEpoch_;
}

bool SerialLink::Pause(Clock::duration d, std::uint64_t epoch) {
  std::unique_lock lock(wakeMutex_);
  // A wake between the taking of `epoch` and this call counts too: the numbers already differ, so
  // the wait ends without sleeping and the result is false.
  return !wakeCv_.wait_for(lock, d, [&] { return wakeEpoch_ != epoch || interrupted_.load(); });
}

}  // namespace brevant
