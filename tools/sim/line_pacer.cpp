/*
 * Turns elapsed time into a number of bytes by moving the end of the last taken byte forward.
 * Callers use Begin when bytes wait, then Due and Take.
 */
#include "line_pacer.h"

#include <limits>

namespace brevant::sim {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kBitsPerByte = 10;
}  // namespace

LinePacer::LinePacer(std::uint32_t baud) {
  if (baud != 0) {
    // Rounded up, so the line is never faster than its rate.
    byteNanos_ = (kBitsPerByte * kNanosPerSecond + baud - 1) / baud;
  }
}

void LinePacer::Begin(std::int64_t now) {
  if (idle_ && lineFreeAt_ < now) lineFreeAt_ = now;
  idle_ = false;
}

std::size_t LinePacer::Due(std::int64_t now) const {
  if (!Paced()) return std::numeric_limits<std::size_t>::max();
  if (idle_ || now < lineFreeAt_ + byteNanos_) return 0;
  return static_cast<std::size_t>((now - lineFreeAt_) / byteNanos_);
}

void LinePacer::Take(std::size_t count) {
  // Advancing by whole byte times, not to the current time, keeps the part of a byte already
  // elapsed.
  if (Paced()) lineFreeAt_ += static_cast<std::int64_t>(count) * byteNanos_;
}

}  // namespace brevant::sim
