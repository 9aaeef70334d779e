// What the station shows of a port and of the whole run.

#include <gtest/gtest.h>

#include "cli/station/station_view.h"

namespace brevant::cli {
namespace {

// Fills the fields whatever the state, so the expected lines also show what a state leaves out: a
// waiting port must not show the old serial or cause.
StationPortView View(StationState state) {
  StationPortView v;
  v.port = "ttyUSB0";
  v.key = 2;
  v.state = state;
  v.board = 3;
  v.serial = 1042;
  v.cause = "write, exit 7: the device refused block 3";
  v.executeText = "APP-2.1";
  v.step = "Erasing...";
  return v;
}

TEST(StationView, EachStateHasItsLine) {
  struct Case {
    StationState state;
    const char* line;
  };
  const Case cases[] = {
      {StationState::kWaiting, "[2] ttyUSB0    waiting for a board"},
      {StationState::kWorking, "[2] ttyUSB0    APP-2.1  Erasing..."},
      {StationState::kOk, "[2] ttyUSB0    ok #3 serial 1042 \u2014 remove the board"},
      {StationState::kFailed,
       "[2] ttyUSB0    FAILED #3 serial 1042: write, exit 7: the device refused block 3 "
       "\u2014 remove the board"},
      {StationState::kStopped, "[2] ttyUSB0    stopped"},
  };
  // The name is padded to 9 columns, two more than ttyUSB0 has. A terminal width of 0 means no
  // cutting, so the failure keeps its whole cause.
  for (const Case& c : cases) EXPECT_EQ(StationPortLine(View(c.state), 9, 0, false), c.line);
}

TEST(StationView, ResultsAreColouredAndFitTheTerminal) {
  EXPECT_EQ(StationPortLine(View(StationState::kOk), 7, 0, true),
            "[2] ttyUSB0  \x1b[32mok #3 serial 1042 \u2014 remove the board\x1b[0m");
  // A failure keeps "remove the board" and cuts its cause.
  EXPECT_EQ(StationPortLine(View(StationState::kFailed), 7, 70, true),
            "[2] ttyUSB0  \x1b[31mFAILED #3 serial 1042: write, exit 7:\u2026 \u2014 remove the "
            "board\x1b[0m");  // 70 columns
  // While writing, the progress replaces the step text: 512 of 1024 bytes gives 50%.
  StationPortView writing = View(StationState::kWorking);
  writing.writing = true;
  writing.bytes = 512;
  writing.total = 1024;
  writing.seconds = 1;
  const std::string line = StationPortLine(writing, 7, 60, true);
  EXPECT_NE(line.find("50%"), std::string::npos) << line;
  EXPECT_LE(line.size(), 60u) << line;
}

TEST(StationView, TotalsCountBoardsPerHourFromTheStart) {
  // No time has passed yet, so the rate must be 0 and not a division by zero.
  EXPECT_EQ(StationTotalsLine(0, 0, 0), "ok 0  failed 0  0 boards/h  0:00:00 since start");
  // Failed boards count in this rate: 10 boards in 600 s are 60 per hour. Below, 100 boards in
  // 10862 s are 33.1, shown as 33.
  EXPECT_EQ(StationTotalsLine(9, 1, 600), "ok 9  failed 1  60 boards/h  0:10:00 since start");
  EXPECT_EQ(StationTotalsLine(100, 0, 3 * 3600 + 62),
            "ok 100  failed 0  33 boards/h  3:01:02 since start");
}

}  // namespace
}  // namespace brevant::cli
