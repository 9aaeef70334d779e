/*
 * Hashes a message in 64-byte blocks, fed in pieces of any size. Update compresses full blocks
 * straight from its input and keeps the remainder in the pending buffer, which holds fewer than 64
 * bytes between calls. Compress folds one block into the eight state words. Finish sends the
 * padding through Update as well, which completes the last block, and then writes out the state.
 */
#include "image/sha256.h"

namespace brevant {
namespace {

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1 to 31, since a shift by 32 is undefined for a 32-bit value.
constexpr std::uint32_t RotateRight(std::uint32_t x, unsigned n) {
  return (x >> n) | (x << (32 - n));
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  totalBytes_ += bytes.size();
  std::size_t i = 0;
  if (pendingFill_ > 0) {
    while (i < bytes.size() && pendingFill_ < 64) pending_[pendingFill_++] = bytes[i++];
    // Still no full block: the input is used up and waits for the next call.
    if (pendingFill_ < 64) return;
    Compress(pending_);
    pendingFill_ = 0;
  }
  for (; i + 64 <= bytes.size(); i += 64) Compress(bytes.data() + i);
  while (i < bytes.size()) pending_[pendingFill_++] = bytes[i++];
}

Sha256::Digest Sha256::Finish() {
  // Taken before the padding, because Update adds the padding's bytes to totalBytes_.
  const std::uint64_t bitLength = totalBytes_ * 8;
  // 72 bytes are enough: the longest padding, with 56 bytes pending, is 64, plus 8 for the length.
  std::uint8_t tail[72] = {0x80};
  // Pad to 56 bytes modulo 64, then the 64-bit big-endian bit length.
  const std::size_t padLength = (pendingFill_ < 56) ? 56 - pendingFill_ : 120 - pendingFill_;
  // With 3 bytes pending, padLength is 53 and the length fills tail[53] to tail[60]; 3 + 53 + 8
  // makes exactly one block.
  for (int k = 0; k < 8; ++k) {
    tail[padLength + k] = static_cast<std::uint8_t>(bitLength >> (56 - 8 * k));
  }
  const std::uint64_t messageBytes = totalBytes_;
  Update(std::span<const std::uint8_t>(tail, padLength + 8));
  totalBytes_ = messageBytes;

  Digest digest{};
  for (std::size_t w = 0; w < 8; ++w) {
    for (std::size_t k = 0; k < 4; ++k) {
      digest[4 * w + k] = static_cast<std::uint8_t>(state_[w] >> (24 - 8 * k));
    }
  }
  return digest;
}

void Sha256::Compress(const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t) {
    // Words are put together from the high byte down, so the result does not depend on the
    // machine's byte order.
    w[t] = (std::uint32_t{block[4 * t]} << 24) | (std::uint32_t{block[4 * t + 1]} << 16) |
           (std::uint32_t{block[4 * t + 2]} << 8) | std::uint32_t{block[4 * t + 3]};
  }
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 =
        RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 =
        RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choose + kRoundConstants[t] + w[t];
    const std::uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    // The order matters: going from h down to a, each variable takes its neighbour's value before
    // that one is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the old state, not replacing it, makes the digest depend on the blocks before this
  // one.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.Update(bytes);
  const Sha256::Digest digest = hash.Finish();
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t b : digest) {
    // The high half comes first, so 0x6a is written as "6a".
    text.push_back(kHexDigits[b >> 4]);
    text.push_back(kHexDigits[b & 0x0F]);
  }
  return text;
}

}  // namespace brevant
