#pragma once
// A scripted serial device for the link's tests. Reads hand out the queued
// results in order; with nothing queued a read stays pending until the
// device is closed or reads are interrupted, as a real port does.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace brevant::test {

class FakeSerialDevice : public platform::SerialDevice {
 public:
  struct ScriptedRead {
    platform::ReadStatus status;
    std::vector<std::uint8_t> bytes;
    std::uint32_t error = 0;
  };

  void QueueBytes(std::vector<std::uint8_t> bytes) {
    Queue({platform::ReadStatus::kComplete, std::move(bytes), 0});
  }
  void QueueFailure(std::uint32_t error) { Queue({platform::ReadStatus::kFailed, {}, error}); }
  void Queue(ScriptedRead r) {
    std::lock_guard lock(mutex_);
    reads_.push_back(std::move(r));
    cv_.notify_all();
  }

  int Configure(int readIntervalMs) override {
    std::lock_guard lock(mutex_);
    configuredIntervals.push_back(readIntervalMs);
    return platform::SERIAL_BAUD_RATE;
  }
  void SetReadInterval(int readIntervalMs) override {
    std::lock_guard lock(mutex_);
    configuredIntervals.push_back(readIntervalMs);
  }
  void Purge(bool input, bool output) override {
    std::lock_guard lock(mutex_);
    purges.emplace_back(input, output);
  }

  platform::ReadResult Read(std::uint8_t* buffer, std::size_t max) override {
    std::unique_lock lock(mutex_);
    ++readsStarted;
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_ || interrupted_ || !reads_.empty(); });
    if (reads_.empty()) return {platform::ReadStatus::kAborted, 0, 125};
    ScriptedRead r = std::move(reads_.front());
    reads_.pop_front();
    const std::size_t n = std::min(max, r.bytes.size());
    if (n > 0) std::memcpy(buffer, r.bytes.data(), n);
    return {r.status, n, r.error};
  }

  platform::WriteStatus Write(const std::uint8_t* data, std::size_t length,
                              std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    written.insert(written.end(), data, data + length);
    writeTimeouts.push_back(timeout);
    return writeResult;
  }

  void InterruptReads() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    cv_.notify_all();
  }
  void ResumeReads() override {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
  }
  void Close(bool purge) override {
    std::lock_guard lock(mutex_);
    if (!closedWithPurge) closedWithPurge = purge;
    closed_ = true;
    cv_.notify_all();
  }

  // Waits until `count` reads have started (true) or `limit` passed.
  bool WaitForReads(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return readsStarted >= count; });
  }
  int ReadsStarted() {
    std::lock_guard lock(mutex_);
    return readsStarted;
  }

  // What the link did to the device (read them once the link is idle).
  std::vector<int> configuredIntervals;
  std::vector<std::pair<bool, bool>> purges;
  std::optional<bool> closedWithPurge;
  std::vector<std::uint8_t> written;
  std::vector<std::chrono::milliseconds> writeTimeouts;
  platform::WriteStatus writeResult = platform::WriteStatus::kComplete;
  int readsStarted = 0;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ScriptedRead> reads_;
  bool closed_ = false;
  bool interrupted_ = false;
};

// Hands out the prepared devices in order, then fails with ENOENT; records
// the paths it was asked for.
class FakeDeviceFactory {
 public:
  std::shared_ptr<FakeSerialDevice> Prepare() {
    auto d = std::make_shared<FakeSerialDevice>();
    std::lock_guard lock(mutex_);
    prepared_.push_back(d);
    return d;
  }

  platform::SerialOpenResult operator()(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
    if (prepared_.empty()) return {nullptr, 2, {}};
    auto d = prepared_.front();
    prepared_.pop_front();
    return {d, 0, {}};
  }

  std::vector<std::string> Paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  std::mutex mutex_;
  std::deque<std::shared_ptr<FakeSerialDevice>> prepared_;
  std::vector<std::string> paths_;
};

}  // namespace brevant::test
