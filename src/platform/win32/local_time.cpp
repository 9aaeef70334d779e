/*
 * Reads the local wall clock as hour, minute and second, dropping milliseconds.
 */
#include "platform/local_time.h"

#include <windows.h>

namespace brevant::platform {

TimeOfDay LocalTimeOfDay() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return {st.wHour, st.wMinute, st.wSecond};
}

}  // namespace brevant::platform
