/*
 * Pins the exact text of a progress line, first for a bar of given width, then fitted to ever
 * narrower columns, where parts are dropped before the text is cut.
 */
#include "cli/terminal/progress_line.h"

#include <gtest/gtest.h>

namespace brevant::cli {
namespace {

TEST(ProgressLine, ShowsBarPercentBytesRateAndTimeLeft) {
  EXPECT_EQ(ProgressLine(32768, 65536, 4.0, 10),
            "[#####.....]  50%  32768/65536 B  8.0 KiB/s  0:04 left");
  // At zero seconds the rate is 0.0 and no time left is given.
  EXPECT_EQ(ProgressLine(0, 65536, 0.0, 4), "[....]   0%  0/65536 B  0.0 KiB/s");
  // The last block runs past a size that is not a multiple of 256.
  EXPECT_EQ(ProgressLine(1024, 1000, 1.0, 4), "[####] 100%  1000/1000 B  1.0 KiB/s");
}

TEST(ProgressLine, FitsTheColumnsGiven) {
  struct Case {
    std::size_t columns;
    // As the columns shrink, the bar shortens, then the byte count goes, then the bar; at 10 the
    // text itself is cut.
    const char* line;
  } cases[] = {
      {200, "[###############...............]  50%  32768/65536 B  8.0 KiB/s  0:04 left"},
      {60, "[########........]  50%  32768/65536 B  8.0 KiB/s  0:04 left"},
      {40, "[######......] 50%  8.0 KiB/s  0:04 left"},
      {30, "50%  8.0 KiB/s  0:04 left"},
      {10, "50%  8.0 K"},
  };
  for (const Case& c : cases) {
    // 30 is the widest bar: 200 columns would have room for more.
    const std::string line = ProgressLineIn(32768, 65536, 4.0, c.columns, 30);
    EXPECT_EQ(line, c.line) << c.columns;
    EXPECT_LE(line.size(), c.columns);
  }
}

}  // namespace
}  // namespace brevant::cli
