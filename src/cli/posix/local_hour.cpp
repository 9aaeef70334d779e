/*
 * Formats a millisecond time as its local date and full hour, falling back to the UTC text when
 * conversion fails.
 */
#include <ctime>

#include "cli/report/report_text.h"

namespace brevant::cli {

std::string LocalHourText(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return UtcHourText(ms);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:00", &local);
  return text;
}

}  // namespace brevant::cli
