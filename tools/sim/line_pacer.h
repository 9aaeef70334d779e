#pragma once
// Paces bytes at the rate of a serial line: 10 bit times per byte (start
// bit, 8 data bits, stop bit). Pure: the caller passes the time, in
// nanoseconds of a monotonic clock.
//
// A byte counts as carried once its last bit time has passed, so a byte
// that enters an idle line at time t is due at t + one byte time, the next
// at t + two byte times, and so on. A line that falls idle starts again from
// the moment it is next given bytes; idle time earns no credit.

#include <cstddef>
#include <cstdint>

namespace brevant::sim {

class LinePacer {
 public:
  // `baud` 0 paces nothing: every byte is due at once.
  explicit LinePacer(std::uint32_t baud);

  bool Paced() const { return byteNanos_ != 0; }
  std::int64_t ByteNanos() const { return byteNanos_; }

  // Bytes are waiting for the line from `now` on: an idle line starts here.
  void Begin(std::int64_t now);

  // How many bytes the line has carried by `now` and not yet been taken.
  std::size_t Due(std::int64_t now) const;

  // Records that `count` of the due bytes have been taken.
  void Take(std::size_t count);

  // The time at which the next byte becomes due.
  std::int64_t NextDueAt() const { return lineFreeAt_ + byteNanos_; }

  // The line stops: no bytes are waiting, or the far end takes none.
  void Idle() { idle_ = true; }
  bool IsIdle() const { return idle_; }

 private:
  std::int64_t byteNanos_ = 0;
  std::int64_t lineFreeAt_ = 0;  // end of the last byte taken
  bool idle_ = true;
};

}  // namespace brevant::sim
