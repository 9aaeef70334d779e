/*
 * Passes bytes from one producer to one consumer through a fixed array and two atomic indices,
 * without a lock while there is room. A producer that finds the ring full raises producerWaiting_
 * and sleeps on the condition variable. Advance() or Stop() then notifies it.
 */
#include "serial/rx_ring.h"

#include <string>

#include "trace/trace.h"

namespace brevant {

// The two stores are separate, so neither side may be using the ring meanwhile.
void RxRing::Reset() {
  writeIndex_.store(0, std::memory_order_release);
  readIndex_.store(0, std::memory_order_release);
}

void RxRing::SetIndicesForTest(std::uint32_t index) {
  writeIndex_.store(index % RX_RING_SIZE, std::memory_order_release);
  readIndex_.store(index % RX_RING_SIZE, std::memory_order_release);
}

bool RxRing::Full(std::uint32_t write) const {
  // seq_cst pairs with Advance(): either the producer sees the new readIndex
  // or the consumer sees producerWaiting_ and wakes it.
  return Next(write) == readIndex_.load(std::memory_order_seq_cst);
}

std::size_t RxRing::Put(const std::uint8_t* data, std::size_t n) {
  std::uint32_t w = writeIndex_.load(std::memory_order_relaxed);
  std::size_t done = 0;
  while (done < n) {
    // Store as many bytes as fit, then publish them once.
    while (done < n && !Full(w)) {
      bytes_[w] = data[done++];
      w = Next(w);
    }
    writeIndex_.store(w, std::memory_order_release);
    if (done == n) break;

    std::unique_lock lock(waitMutex_);
    producerWaiting_.store(true, std::memory_order_seq_cst);
    roomCv_.wait(lock, [&] { return stopped_.load() || !Full(w); });
    producerWaiting_.store(false, std::memory_order_seq_cst);
    // After Stop() the loop still fills what room there is, and drops the rest only once the ring
    // is full.
    if (stopped_.load() && Full(w)) {
      TraceLine("RxRing overflow: " + std::to_string(n - done) + " received bytes dropped");
      break;
    }
  }
  return done;
}

bool RxRing::Empty() const {
  return writeIndex_.load(std::memory_order_acquire) == readIndex_.load(std::memory_order_relaxed);
}

std::uint8_t RxRing::Front() const {
  return bytes_[readIndex_.load(std::memory_order_relaxed)];
}

void RxRing::Advance() {
  readIndex_.store(Next(readIndex_.load(std::memory_order_relaxed)), std::memory_order_seq_cst);
  if (producerWaiting_.load(std::memory_order_seq_cst)) {
    // The mutex keeps this notification from falling between the producer's check for room and its
    // sleep, where it would be lost.
    std::lock_guard lock(waitMutex_);
    roomCv_.notify_all();
  }
}

std::size_t RxRing::Unread() const {
  const std::uint32_t w = writeIndex_.load(std::memory_order_acquire);
  const std::uint32_t r = readIndex_.load(std::memory_order_acquire);
  // Adding the size keeps the unsigned difference from wrapping below zero: w = 5 and r = 1020
  // give 1029 - 1020 = 9.
  return (w + RX_RING_SIZE - r) % RX_RING_SIZE;
}

void RxRing::Stop() {
  std::lock_guard lock(waitMutex_);
  stopped_.store(true);
  roomCv_.notify_all();
}

void RxRing::Resume() {
  stopped_.store(false);
}

}  // namespace brevant
