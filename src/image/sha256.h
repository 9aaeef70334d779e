#pragma once
// SHA-256 (FIPS 180-4): the fingerprint of an image sent and of the
// simulated flash.
// Pure: no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brevant {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();

  // Adds message bytes; may be called any number of times before Finish.
  void Update(std::span<const std::uint8_t> bytes);

  // Pads the message and returns its digest. The object must not be updated
  // afterwards.
  Digest Finish();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::uint8_t pending_[64] = {};
  std::size_t pendingFill_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// The digest of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace brevant
