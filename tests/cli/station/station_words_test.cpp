// What the station says of a port and of the whole run.

#include "cli/station/station_words.h"

#include <gtest/gtest.h>

namespace brevant::cli {
namespace {

// Fills the cause and the step whatever the state, so a test sees which of them the state lets
// through: a kOk port must come out with an empty cause although one is set here. The attempt and
// `gone` keep their defaults until a test sets them.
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

TEST(StationWords, OkAndFailedTellTheOperatorDifferentThings) {
  struct Case {
    StationState state;
    unsigned attempt;
    bool gone;
    const char* result;  // on the display
    Tone tone;
    const char* cause;
    const char* note;
    // There is no separate place for the cause here, so a failure's goes between the serial and
    // the instruction, after a colon; the "(gone)" note is left out.
    const char* line;  // off a terminal
  };
  const Case cases[] = {
      {StationState::kOk, 1, false, "ok #3 serial 1042 \u2014 remove the board", Tone::kGood, "",
       "", "ok #3 serial 1042 \u2014 remove the board"},
      {StationState::kFailed, 1, false, "FAILED #3 serial 1042 \u2014 set the board aside",
       Tone::kBad, "write, exit 7: the device refused block 3", "",
       "FAILED #3 serial 1042: write, exit 7: the device refused block 3 \u2014 set the board "
       "aside"},
      // A retried board says its attempt; a pulled board's result stays.
      {StationState::kFailed, 2, true,
       "FAILED #3 serial 1042 (attempt 2) \u2014 set the board aside", Tone::kBad,
       "write, exit 7: the device refused block 3", "(gone)",
       "FAILED #3 serial 1042 (attempt 2): write, exit 7: the device refused block 3 \u2014 set "
       "the board aside"},
      {StationState::kOk, 1, true, "ok #3 serial 1042 \u2014 remove the board", Tone::kGood, "",
       "(gone)", "ok #3 serial 1042 \u2014 remove the board"},
  };
  for (const Case& c : cases) {
    StationPortView v = View(c.state);
    v.attempt = c.attempt;
    v.gone = c.gone;
    SCOPED_TRACE(c.line);
    const DisplayPort p = StationDisplayPort(v);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.tone, c.tone);
    EXPECT_EQ(p.cause, c.cause);
    EXPECT_EQ(p.note, c.note);
    EXPECT_EQ(p.key, 2);
    EXPECT_EQ(StationResultText(v), c.line);
  }
  // While work goes on, the step and the attempt come through as given and the result stays empty,
  // although View gave a serial and a cause.
  StationPortView working = View(StationState::kWorking);
  working.attempt = 2;
  EXPECT_EQ(StationDisplayPort(working).attempt, 2u);
  EXPECT_EQ(StationDisplayPort(working).step, "Erasing...");
  EXPECT_TRUE(StationDisplayPort(working).result.empty());
  // A waiting port has its own words: the "Erasing..." that View set must not show.
  EXPECT_EQ(StationDisplayPort(View(StationState::kWaiting)).step, "waiting for a board");
}

// Puts the separator only between texts, by looking whether anything is written yet, so a missing
// or misplaced field shows up as a plain string difference.
std::string Joined(const std::vector<DisplayField>& fields) {
  std::string s;
  for (const DisplayField& f : fields) s += (s.empty() ? "" : " | ") + f.text;
  return s;
}

// Boards per hour count ok boards only, and only once 10 minutes and 10
// boards have passed: two boards in a minute are no rate. The first pass is
// of every board (one still being retried too); attempts show once a board
// needed more than one.
TEST(StationWords, TotalsAreHonestCounts) {
  struct Case {
    StationTally tally;  // boards, ok, failed, retrying, attempts, failed attempts, first pass
    double seconds;
    const char* fields;
  };
  // The rate needs both limits: 20 ok boards at 599 s have none, nor have 9 boards in an hour; 11
  // boards at 600 s do, with 9 * 3600 / 600 = 54. The limit counts boards and not ok ones, as 9 ok
  // are enough there. Percentages are rounded, 8 of 9 to 89, and left out with no board, where
  // there is nothing to divide by. Attempts show when they exceed the boards: 12 for 9, but not 21
  // for 21.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0}, 0, "ok 0 | failed 0 | 0:00:00 since start"},
      {{2, 2, 0, 0, 2, 0, 2}, 6.3, "ok 2 | failed 0 | first pass 100 % | 0:00:06 since start"},
      {{21, 20, 1, 0, 21, 1, 19}, 599, "ok 20 | failed 1 | first pass 90 % | 0:09:59 since start"},
      {{9, 8, 1, 0, 12, 4, 8},
       3600,
       "ok 8 | failed 1 | first pass 89 % | attempts 12 | 1:00:00 since start"},
      {{11, 9, 1, 1, 13, 4, 8},
       600,
       "ok 9 | failed 1 | retrying 1 | first pass 73 % | attempts 13 | 54 ok boards/h | 0:10:00 "
       "since start"},
      {{112, 100, 12, 0, 130, 30, 97},
       3 * 3600 + 62,
       "ok 100 | failed 12 | first pass 87 % | attempts 130 | 33 ok boards/h | 3:01:02 since "
       "start"},
  };
  for (const Case& c : cases) EXPECT_EQ(Joined(StationTotals(c.tally, c.seconds, {})), c.fields);
  StationHints hints;
  hints.ports = 2;
  hints.keys = true;
  hints.stopping = true;
  // The stopping notice stands right after the counts, the key hint at the very end.
  EXPECT_EQ(Joined(StationTotals({1, 1, 0, 0, 1, 0, 1}, 1, hints)),
            "ok 1 | failed 0 | stopping (Ctrl-C again interrupts) | first pass 100 % | 0:00:01 "
            "since start | [N]: next board on port N when it stays");
  // `keys` is still true from above. One port needs no number, so the hint names Enter, and back()
  // finds it as the last field.
  hints.ports = 1;
  hints.stopping = false;
  EXPECT_EQ(StationTotals({}, 0, hints).back().text, "Enter: next board on a port that stays");
}

TEST(StationWords, TheRecordsAlertSaysToEndTheStation) {
  EXPECT_EQ(RecordsAlertText("/srv/line/boards.jsonl: No space left on device"),
            "records failed: /srv/line/boards.jsonl: No space left on device \u2014 end the "
            "station");
}

TEST(StationWords, APortsLiveStateIsWhatItsTileShows) {
  struct Case {
    const char* name;
    StationState state;
    bool writing;
    std::uint32_t bytes, total;
    const char* word;  // nullptr: nothing written
    // Counts only while writing: 1024 of 4096 is 25, but the ok port, with 4096 of 4096 and
    // `writing` false, has 0.
    int percent;
    const char* cause;
  };
  const Case cases[] = {
      {"waiting", StationState::kWaiting, false, 0, 0, "waiting", 0, ""},
      {"erasing", StationState::kWorking, false, 0, 4096, "flashing", 0, ""},
      {"writing", StationState::kWorking, true, 1024, 4096, "flashing", 25, ""},
      {"written", StationState::kWorking, true, 4096, 4096, "flashing", 100, ""},
      {"ok", StationState::kOk, false, 4096, 4096, "ok", 0, ""},
      {"failed", StationState::kFailed, false, 512, 4096, "failed", 0, "write, exit 7: refused"},
      {"stopped", StationState::kStopped, false, 0, 0, nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationPortView v;
    v.port = "/dev/ttyUSB0";
    v.state = c.state;
    v.writing = c.writing;
    v.bytes = c.bytes;
    v.total = c.total;
    v.executeText = "APP-2.1";
    v.serial = 1042;
    // Set in every case, so the empty causes expected above show that only the failed port passes
    // it on.
    v.cause = "write, exit 7: refused";
    const auto row = LiveStateOf(v, "st-1");
    if (!c.word) {
      EXPECT_FALSE(row);
      continue;
    }
    // ASSERT, since reading through an empty row is undefined; a failure ends the whole test,
    // later cases included.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->station, "st-1");
    EXPECT_EQ(row->port, "/dev/ttyUSB0");
    EXPECT_EQ(row->state, c.word);
    EXPECT_EQ(row->percent, c.percent);
    EXPECT_EQ(row->cause, c.cause);
  }
}

}  // namespace
}  // namespace brevant::cli
