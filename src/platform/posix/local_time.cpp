/*
 * Converts the current time with localtime_r, whose caller-owned result avoids localtime's shared
 * buffer.
 */
#include "platform/local_time.h"

#include <ctime>

namespace brevant::platform {

TimeOfDay LocalTimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace brevant::platform
