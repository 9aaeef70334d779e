#pragma once
// The 1024-byte receive ring between the receive thread (the one producer)
// and the protocol thread (the one consumer). Indices wrap from 1023 to 0; the
// ring is empty when they are equal and holds at most 1023 unread bytes.
//
// The producer publishes writeIndex with release ordering after storing a
// batch; the consumer loads it with acquire ordering before reading a byte.
// The producer never overwrites unread bytes: when the ring is full it
// blocks until the consumer takes a byte, or until Stop() is called.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace brevant {

inline constexpr std::uint32_t RX_RING_SIZE = 1024;

class RxRing {
 public:
  // Both indices to 0 (the receive thread does this when it starts).
  void Reset();

  // Producer: appends n bytes in order and publishes them. Blocks while the
  // ring is full. Returns the number of bytes stored: n, or fewer when Stop()
  // ended a wait for room (the rest is reported to the trace sink as lost).
  std::size_t Put(const std::uint8_t* data, std::size_t n);

  // Consumer: true when no byte is waiting.
  bool Empty() const;
  // Consumer: the byte at readIndex (only when not empty).
  std::uint8_t Front() const;
  // Consumer: advances readIndex by one and lets a blocked producer go on.
  void Advance();

  std::size_t Unread() const;

  // Ends any wait of the producer, now and until Resume().
  void Stop();
  void Resume();

  std::uint32_t WriteIndex() const { return writeIndex_.load(std::memory_order_acquire); }
  std::uint32_t ReadIndex() const { return readIndex_.load(std::memory_order_acquire); }
  // For tests: place both indices at the same slot (an empty ring).
  void SetIndicesForTest(std::uint32_t index);

 private:
  static std::uint32_t Next(std::uint32_t i) { return i + 1 < RX_RING_SIZE ? i + 1 : 0; }
  bool Full(std::uint32_t write) const;

  std::array<std::uint8_t, RX_RING_SIZE> bytes_{};
  std::atomic<std::uint32_t> writeIndex_{0};
  std::atomic<std::uint32_t> readIndex_{0};

  std::mutex waitMutex_;
  std::condition_variable roomCv_;
  std::atomic<bool> producerWaiting_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace brevant
