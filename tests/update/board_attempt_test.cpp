// One attempt at a board, and the next ones, against the simulator's device
// in this process: a retry stays in the board's DFU session, the number the
// board took stays on every attempt's record whatever stage it ends at, and
// a record that reached only the spool is what the records policy says.

#include "update/board_attempt.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "update/device_in_process.h"
#include "update/exit_codes.h"

namespace brevant {
namespace {

class Quiet : public BoardReport {
 public:
  void Step(const BoardStep&) override {}
  void Line(const std::string&) override {}
  void Progress(std::uint32_t, std::uint32_t, double) override {}
  void Error(const std::string&) override {}
  void Warning(const std::string& text) override { warnings.push_back(text); }
  std::vector<std::string> warnings;
};

// A sink that keeps every record's attempt, serial and result, and answers
// each Keep with `answer`.
class Kept : public AttemptRecordSink {
 public:
  RecordKept Keep(const BoardJob& job, const BoardOutcome& outcome,
                  std::chrono::system_clock::time_point) override {
    records.push_back(std::to_string(job.attempt) + " " + outcome.result + " " +
                      (outcome.serial ? std::to_string(*outcome.serial) : "-"));
    return answer;
  }
  void Interrupt() override {}
  void Resume() override {}
  RecordKept answer;
  std::vector<std::string> records;
};

BoardJob JobOn(const std::string& port, const std::string& serialFile) {
  BoardJob job;
  job.port = port;
  job.file = "fw.bin";
  std::vector<std::uint8_t> bytes(700, 0x5A);
  std::fill(bytes.begin() + 0x100, bytes.begin() + 0x104, 0xFF);
  job.image = ImageSnapshot(std::move(bytes));
  job.connectTimeoutMs = 400;
  job.guards = GuardTimes{200, 100};
  job.stamp = StampSpec{0x100, StampFormat::kU32Le, 4};
  job.serialFile = serialFile;
  job.mayRetry = true;
  return job;
}

std::string FreshSerialFile(const char* name) {
  const std::string path = ::testing::TempDir() + name;
  ::unlink(path.c_str());
  return path;
}

// A refused block: the next attempt is the erase again in the same DFU
// session (one DFU on, no DFU off before the last), and the board keeps its
// number.
TEST(BoardAttempt, ARetryIsTheEraseAgainInTheSameDfuSession) {
  sim::DeviceConfig config;
  config.failWriteAt = 1;
  DeviceInProcess dev(config);
  const std::string serialFile = FreshSerialFile("attempt_retry_serial");
  Quiet report;
  Kept store;
  BoardAttempt attempt(JobOn(dev.Path(), serialFile), report, {&store, nullptr});
  EXPECT_EQ(attempt.Run().exitCode, EXIT_WRITE);
  const BoardOutcome again = attempt.Again();
  EXPECT_EQ(again.exitCode, EXIT_OK) << again.message;
  attempt.End();
  const sim::FrameCounts counts = dev.Stop().Counts();
  EXPECT_EQ(counts.dfuOn, 1u);
  EXPECT_EQ(counts.erase, 2u);
  EXPECT_EQ(counts.dfuOff, 1u);  // the last attempt's, once it was whole
  EXPECT_EQ(store.records, (std::vector<std::string>{"1 write 1", "2 ok 1"}));
  ::unlink(serialFile.c_str());
}

// A refused erase, then a board that no longer answers: the next attempt's
// erase times out, the one after gets DFU on (never DFU off) and no answer;
// every record carries the board's number.
TEST(BoardAttempt, ABoardThatStopsAnsweringKeepsItsNumberOnEveryRecord) {
  sim::DeviceConfig config;
  config.failErase = true;
  DeviceInProcess dev(config);
  const std::string serialFile = FreshSerialFile("attempt_silent_serial");
  Quiet report;
  Kept store;
  BoardAttempt attempt(JobOn(dev.Path(), serialFile), report, {&store, nullptr});
  EXPECT_EQ(attempt.Run().exitCode, EXIT_ERASE);
  const sim::FrameCounts counts = dev.Stop().Counts();  // from here nothing answers
  EXPECT_EQ(attempt.Again().exitCode, EXIT_TIMEOUT);
  EXPECT_EQ(attempt.Again().exitCode, EXIT_CONNECT);
  attempt.End();
  EXPECT_EQ(counts.dfuOff, 0u);
  EXPECT_EQ(store.records, (std::vector<std::string>{"1 erase 1", "2 timeout 1", "3 connect 1"}));
  ::unlink(serialFile.c_str());
}

// The records policy: a record only in the spool fails a board that went
// well for flash and gang, and is a warning at a station; a failed board
// keeps its own failure; a record the store refused is exit 10 everywhere.
TEST(BoardAttempt, TheRecordsPolicySaysWhatARecordOnlyInTheSpoolDoes) {
  struct Case {
    RecordKeeping keeping;
    SpooledRecord policy;
    bool boardFails;
    int exitCode;
    bool warned;
  } cases[] = {
      {RecordKeeping::kSpooled, SpooledRecord::kFailsTheBoard, false, EXIT_RECORDS, false},
      {RecordKeeping::kSpooled, SpooledRecord::kWarns, false, EXIT_OK, true},
      {RecordKeeping::kSpooled, SpooledRecord::kFailsTheBoard, true, EXIT_ERASE, true},
      {RecordKeeping::kRefused, SpooledRecord::kWarns, false, EXIT_RECORDS, false},
      {RecordKeeping::kRefused, SpooledRecord::kFailsTheBoard, true, EXIT_RECORDS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.keeping) * 10 + static_cast<int>(c.policy) +
                 (c.boardFails ? 100 : 0));
    sim::DeviceConfig config;
    config.failErase = c.boardFails;
    DeviceInProcess dev(config);
    const std::string serialFile = FreshSerialFile("attempt_policy_serial");
    Quiet report;
    Kept store;
    store.answer = {c.keeping, "the store is away"};
    BoardJob job = JobOn(dev.Path(), serialFile);
    job.mayRetry = false;
    BoardAttempt attempt(job, report, {&store, nullptr, c.policy});
    const BoardOutcome outcome = attempt.Run();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.message;
    EXPECT_EQ(report.warnings.size(), c.warned ? 1u : 0u);
    ::unlink(serialFile.c_str());
  }
}

}  // namespace
}  // namespace brevant
