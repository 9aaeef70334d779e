// The station's rules: a board's coming and going, what follows an attempt,
// the counts, the store's waits and the station's stopping, and the keys.

#include "cli/station/station_policy.h"

#include <gtest/gtest.h>

#include "update/exit_codes.h"

namespace brevant::cli {
namespace {

using namespace std::chrono_literals;
using Clock = StationPolicy::Clock;

const Clock::time_point kStart = Clock::time_point() + 1000h;

StationPolicy Policy(int retries = 2) {
  return StationPolicy(retries, 1500ms, 150ms, kStart);
}

const platform::PortIdentity kNode{1, 42, 0x1880};
const platform::PortIdentity kOtherNode{1, 43, 0x1881};

TEST(StationPolicy, ABoardIsKnownByItsPortsNodeFromTheMomentItCame) {
  struct Case {
    const char* what;
    std::optional<platform::PortIdentity> came;  // the port's node when the board came
    PortLook now;
    bool keyPressed;
    DepartureVerdict verdict;
    bool stillThere;
  };
  const Case cases[] = {
      {"the same node", kNode, {true, kNode}, false, DepartureVerdict::kStays, true},
      {"the port gone", kNode, {false, std::nullopt}, false, DepartureVerdict::kGone, false},
      {"another board", kNode, {true, kOtherNode}, false, DepartureVerdict::kGone, false},
      {"its key", kNode, {true, kNode}, true, DepartureVerdict::kNextByKey, true},
      {"its key, gone", kNode, {false, std::nullopt}, true, DepartureVerdict::kNextByKey, false},
      // A network port counts as there: its server answers.
      {"network", std::nullopt, {true, std::nullopt}, false, DepartureVerdict::kStays, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationPolicy policy = Policy();
    BoardTurn turn;
    ASSERT_EQ(policy.OnArrivalLook(turn, {false, std::nullopt}), ArrivalVerdict::kLookAgain);
    ASSERT_EQ(policy.OnArrivalLook(turn, {true, c.came}), ArrivalVerdict::kBoardCame);
    EXPECT_EQ(policy.OnDepartureLook(turn, c.now, c.keyPressed), c.verdict);
    EXPECT_EQ(StationPolicy::StillThere(turn, c.now), c.stillThere);
    // Once the station stops, nothing else counts.
    policy.Interrupt(130);
    EXPECT_EQ(policy.OnDepartureLook(turn, c.now, c.keyPressed), DepartureVerdict::kStop);
    EXPECT_EQ(policy.OnArrivalLook(turn, {true, c.came}), ArrivalVerdict::kStop);
  }
}

TEST(StationPolicy, WhatFollowsAnAttempt) {
  struct Case {
    const char* what;
    int retries;
    int exitCode;
    unsigned attempt;
    unsigned storeWaits;
    bool numberLost;
    bool stillThere;
    bool stopping;
    AttemptVerdict verdict;
    bool last;  // what the attempt's record says
  };
  const Case cases[] = {
      {"ok", 2, EXIT_OK, 1, 0, false, true, false, AttemptVerdict::kFinish, true},
      {"a refused block, attempts left", 2, EXIT_WRITE, 1, 0, false, true, false,
       AttemptVerdict::kRetry, false},
      {"a time-out at the last of --retries", 2, EXIT_TIMEOUT, 3, 0, false, true, false,
       AttemptVerdict::kFinish, true},
      {"store waits do not count against --retries", 2, EXIT_ERASE, 3, 1, false, true, false,
       AttemptVerdict::kRetry, false},
      {"no --retries", 0, EXIT_WRITE, 1, 0, false, true, false, AttemptVerdict::kFinish, true},
      {"a cause a retry cannot help", 2, EXIT_DEVICE, 1, 0, false, true, false,
       AttemptVerdict::kFinish, true},
      {"a records failure", 2, EXIT_RECORDS, 1, 0, false, true, false, AttemptVerdict::kFinish,
       true},
      // Its record said another follows: the board is undecided until the
      // port's next board.
      {"the board taken away", 2, EXIT_WRITE, 1, 0, false, false, false, AttemptVerdict::kFinish,
       false},
      {"the station stopping", 2, EXIT_WRITE, 1, 0, false, true, true, AttemptVerdict::kFinish,
       true},
      {"the store lost before its number", 2, EXIT_RECORDS, 1, 0, true, true, false,
       AttemptVerdict::kWaitForStore, false},
      {"the store lost, retries used up", 0, EXIT_RECORDS, 4, 0, true, true, false,
       AttemptVerdict::kWaitForStore, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationPolicy policy = Policy(c.retries);
    if (c.stopping) policy.Interrupt(130);
    BoardTurn turn;
    turn.attempt = c.attempt;
    turn.storeWaits = c.storeWaits;
    EXPECT_EQ(policy.AfterAttempt(turn, c.exitCode, c.numberLost, c.stillThere), c.verdict);
    EXPECT_EQ(policy.IsLastAttempt(turn, c.exitCode, c.numberLost), c.last);
  }
}

TEST(StationPolicy, ARecordNotKeptStopsTheStationForGoodButAStoreLostBeforeTheNumberDoesNot) {
  EXPECT_TRUE(StationPolicy::StopsForRecords(EXIT_RECORDS, false));
  EXPECT_FALSE(StationPolicy::StopsForRecords(EXIT_RECORDS, true));
  EXPECT_FALSE(StationPolicy::StopsForRecords(EXIT_WRITE, false));

  StationPolicy policy = Policy();
  policy.BoardEnded(EXIT_WRITE, false);
  EXPECT_EQ(policy.Outcome().exitCode, EXIT_WRITE);  // the first failed board's
  policy.BoardEnded(EXIT_TIMEOUT, false);
  EXPECT_EQ(policy.Outcome().exitCode, EXIT_WRITE);
  EXPECT_FALSE(policy.Stopping());

  EXPECT_TRUE(policy.StopForRecords("the update log: disk full"));
  EXPECT_FALSE(policy.StopForRecords("the serial file: gone"));
  EXPECT_TRUE(policy.Stopping());
  EXPECT_EQ(policy.Outcome().recordsFailure, "the update log: disk full");
  // The boards under way finish; the station's end is its records'.
  policy.BoardEnded(EXIT_OK, false);
  EXPECT_EQ(policy.Outcome().exitCode, EXIT_RECORDS);
}

TEST(StationPolicy, TheFirstInterruptionStopsTakingBoardsTheNextInterruptsThem) {
  StationPolicy policy = Policy();
  EXPECT_FALSE(policy.Interrupted());
  EXPECT_TRUE(policy.Interrupt(130));
  EXPECT_TRUE(policy.Stopping());
  EXPECT_FALSE(policy.InterruptsBoards());
  EXPECT_FALSE(policy.Interrupt(143));
  EXPECT_TRUE(policy.InterruptsBoards());
  EXPECT_EQ(policy.InterruptCode(), 143);
}

TEST(StationPolicy, TheStoreLostIsSaidOnceAndAgainOnlyForAnotherReason) {
  struct Step {
    bool ready;
    const char* why;
    StoreVerdict verdict;
    const char* lost;  // StoreLost() after it
  };
  const Step steps[] = {
      {true, "", StoreVerdict::kReady, ""},
      {false, "connection refused", StoreVerdict::kLost, "connection refused"},
      {false, "connection refused", StoreVerdict::kStillLost, "connection refused"},
      {false, "timed out", StoreVerdict::kLostAnew, "timed out"},
      {true, "", StoreVerdict::kBack, ""},
      {true, "", StoreVerdict::kReady, ""},
  };
  StationPolicy policy = Policy();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    EXPECT_EQ(policy.OnStoreReadiness(s.ready, s.why), s.verdict);
    EXPECT_EQ(policy.StoreLost(), s.lost);
  }
}

// Counted the way board_counts.h counts the records: a board once, at its
// first attempt; its result at its last; a board whose retry never came as
// failed once its port's next board begins.
TEST(StationPolicy, BoardsAndAttemptsAreCountedAsTheirRecordsAre) {
  StationPolicy policy = Policy();
  BoardTurn port;
  EXPECT_EQ(policy.BoardBegins(port), 1u);
  policy.CountAttempt(port, EXIT_OK, true);
  policy.BoardEnded(EXIT_OK, false);

  EXPECT_EQ(policy.BoardBegins(port), 2u);
  policy.CountAttempt(port, EXIT_WRITE, false);
  port.attempt = 2;
  policy.CountAttempt(port, EXIT_OK, true);
  policy.BoardEnded(EXIT_OK, true);

  // A retry that never came: the board was taken away during the pause.
  EXPECT_EQ(policy.BoardBegins(port), 3u);
  policy.CountAttempt(port, EXIT_TIMEOUT, false);
  policy.BoardEnded(EXIT_TIMEOUT, false);
  records::BoardCounts c = policy.Counts();
  EXPECT_EQ(c.boards, 3u);
  EXPECT_EQ(c.ok, 2u);
  EXPECT_EQ(c.failed, 0u);
  EXPECT_EQ(c.retrying, 1u);
  EXPECT_EQ(c.attempts, 4u);
  EXPECT_EQ(c.failedAttempts, 2u);
  EXPECT_EQ(c.firstPassOk, 1u);

  EXPECT_EQ(policy.BoardBegins(port), 4u);
  EXPECT_EQ(port.attempt, 1u);
  c = policy.Counts();
  EXPECT_EQ(c.failed, 1u);
  EXPECT_EQ(c.retrying, 0u);
  EXPECT_EQ(policy.Outcome().ok, 2u);
  EXPECT_EQ(policy.Outcome().failed, 1u);
  EXPECT_EQ(policy.Outcome().hooksFailed, 1u);
  EXPECT_EQ(policy.Outcome().exitCode, EXIT_TIMEOUT);
}

TEST(StationPolicy, ItsTimesCountFromTheTimeItIsGiven) {
  const StationPolicy policy = Policy();
  const Clock::time_point now = kStart + 90s;
  EXPECT_EQ(policy.NextLook(now, false), now + 150ms);
  EXPECT_EQ(policy.NextLook(now, true), std::nullopt);  // a network port: only its key
  EXPECT_EQ(policy.RetryAt(now), now + 1500ms);
  EXPECT_DOUBLE_EQ(policy.SecondsSinceStart(now), 90.0);
}

TEST(StationPolicy, EnterServesOnePortItsNumberOneOfSeveral) {
  struct Case {
    char key;
    std::size_t ports;
    std::optional<std::size_t> port;
  };
  const Case cases[] = {
      {'\n', 1, 0},
      {'1', 1, 0},
      {'2', 1, std::nullopt},
      {'\n', 3, std::nullopt},
      {'3', 3, 2},
      {'4', 3, std::nullopt},
      {'9', 9, 8},
      {'0', 3, std::nullopt},
      {'a', 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.key) + " of " + std::to_string(c.ports));
    EXPECT_EQ(PortOfKey(c.key, c.ports), c.port);
  }
}

}  // namespace
}  // namespace brevant::cli
