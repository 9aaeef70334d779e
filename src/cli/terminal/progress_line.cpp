#include "cli/terminal/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace brevant::cli {

std::string ProgressLine(std::uint32_t sent, std::uint32_t total, double seconds, int width) {
  const std::uint32_t shown = std::min(sent, total);
  const double share = total == 0 ? 1.0 : static_cast<double>(shown) / total;
  const int filled = static_cast<int>(share * width);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // "[" + std::string(...).
  std::string bar(1, '[');
  bar.append(filled, '#');
  bar.append(width - filled, '.');
  bar += ']';
  const double rate = seconds > 0 ? shown / seconds : 0;
  char tail[96];
  if (rate > 0 && shown < total) {
    // Half a second is added so that the cast rounds to the nearest second: 89.6 becomes 90 and
    // prints as 1:30.
    const auto left = static_cast<long>((total - shown) / rate + 0.5);
    std::snprintf(tail, sizeof tail, " %3d%%  %u/%u B  %.1f KiB/s  %ld:%02ld left",
                  static_cast<int>(share * 100), shown, total, rate / 1024, left / 60, left % 60);
  } else {
    std::snprintf(tail, sizeof tail, " %3d%%  %u/%u B  %.1f KiB/s", static_cast<int>(share * 100),
                  shown, total, rate / 1024);
  }
  return bar + tail;
}

std::string ProgressLineIn(std::uint32_t sent, std::uint32_t total, double seconds,
                           std::size_t columns, std::size_t maxBar) {
  constexpr std::size_t kMinBar = 5;
  const std::string bare = ProgressLine(sent, total, seconds, 0);  // "[]" and the figures
  const std::size_t bareWidth = bare.size() - 2;
  if (columns >= bareWidth + 2 + kMinBar) {
    const std::size_t bar = std::min(maxBar, columns - bareWidth - 2);
    return ProgressLine(sent, total, seconds, static_cast<int>(bar));
  }
  const std::uint32_t shown = std::min(sent, total);
  const double rate = seconds > 0 ? shown / seconds : 0;
  const int percent = total == 0 ? 100 : static_cast<int>(std::uint64_t{shown} * 100 / total);
  char text[64];
  const int n = std::snprintf(text, sizeof text, " %d%%  %.1f KiB/s", percent, rate / 1024);
  if (rate > 0 && shown < total) {
    const auto left = static_cast<long>((total - shown) / rate + 0.5);
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "  %ld:%02ld left",
                  left / 60, left % 60);
  }
  const std::string compact = text;
  if (columns >= compact.size() + 2 + kMinBar) {
    const std::size_t bar = std::min(maxBar, columns - compact.size() - 2);
    const auto filled =
        total == 0 ? bar : static_cast<std::size_t>(std::uint64_t{shown} * bar / total);
    std::string line(1, '[');
    line.append(filled, '#');
    line.append(bar - filled, '.');
    return line + "]" + compact;
  }
  return compact.substr(1, columns);  // ASCII: one column a byte
}

std::string ProgressText(std::uint32_t bytes, std::uint32_t total, double seconds) {
  const std::uint32_t shown = std::min(bytes, total);
  const int percent = total == 0 ? 100 : static_cast<int>(std::uint64_t{shown} * 100 / total);
  const double rate = seconds > 0 ? shown / seconds : 0;
  char text[96];
  std::snprintf(text, sizeof text, "written %u/%u bytes (%d %%), %.1f KiB/s", shown, total, percent,
                rate / 1024);
  return text;
}

}  // namespace brevant::cli
