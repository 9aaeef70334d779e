#pragma once

namespace brevant::platform {

// The local wall-clock time of day.
struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

TimeOfDay LocalTimeOfDay();

}  // namespace brevant::platform
