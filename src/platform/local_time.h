#pragma once
// The local wall-clock time of day, for time stamps an operator reads.
// Backends: posix/local_time.cpp (localtime_r); win32/local_time.cpp
// (GetLocalTime).

namespace brevant::platform {

// The local wall-clock time of day.
struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

TimeOfDay LocalTimeOfDay();

}  // namespace brevant::platform
