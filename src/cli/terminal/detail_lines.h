#pragma once
// What -v and -vv add, on standard error: with -v each step of the update
// and each event of the link, in plain words, from the typed update events;
// with -vv also every frame sent and received, one line each: the time since
// the run began in milliseconds, '>' for sent or '<' for received, and the
// bytes in hex ("+12.345 > AA 55 0B 07 ..."). Block acknowledgements are
// left to the progress line. Pure formatting.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "update/update_events.h"

namespace brevant::cli {

class DetailLines {
 public:
  // `level`: 0 nothing, 1 the steps and the link's events, 2 and more also
  // the frames. Frame times count from `start`.
  DetailLines(int level, std::chrono::steady_clock::time_point start)
      : level_(level), start_(start) {}

  // The line for `event`, or none at this level.
  std::optional<std::string> For(const UpdateEvent& event) const;

  int Level() const { return level_; }

 private:
  int level_;
  std::chrono::steady_clock::time_point start_;
};

// "+12.345 > AA 55 0B 07": one frame's line.
std::string FrameLine(double secondsSinceStart, bool sent, const std::vector<std::uint8_t>& bytes);

}  // namespace brevant::cli
