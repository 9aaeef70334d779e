// brevant-cli flash with --records on a PostgreSQL server that makes it
// wait: another session holding the serial pool's row, or a server that
// froze. Taking a number ends within its bound as a records failure before
// the erase, or at once on Ctrl-C with the interrupted outcome; a record
// that cannot be stored in time waits in the spool, and `records sync`
// stores it once. The URL the messages show keeps no query parameter.
//
// Runs through tests/records/with-postgres (a throwaway cluster of its own).

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "records/pg_cluster.h"
#include "records/pg_faults.h"
#include "records/store_waits.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::CliRun;
using test::RunCli;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Image() {
  std::string s(1024, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t i = 0x100; i < 0x104; ++i) s[i] = '\xFF';
  return s;
}

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

class CliRecordsWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::NoPostgresReason(); !why.empty()) GTEST_SKIP() << why;
    ::setenv("XDG_STATE_HOME", dir_.Path().c_str(), 1);
    ::setenv("BREVANT_LOCK_DIR", dir_.Path().c_str(), 1);
    url_ = test::FreshPostgresDatabase();
    fw_ = dir_.Write("fw.bin", Image()).string();
    const CliRun init = RunCli({"records", "init", url_, "--first-serial", "100"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
  }

  int Attempts() {
    PGconn* conn = PQconnectdb(url_.c_str());
    const std::string n = test::AskPostgres(conn, "SELECT count(*) FROM attempts");
    PQfinish(conn);
    return n.empty() ? -1 : std::stoi(n);
  }

  testing::ScratchDir dir_;
  std::string url_;
  std::string fw_;
};

// The pool's row held elsewhere: no number within the lock's bound, and
// the board is never erased (exit 10, the run's JSON says records).
TEST_F(CliRecordsWaits, ANumberHeldElsewhereFailsWithinItsBoundBeforeTheErase) {
  test::HeldPoolRow held(url_);
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  const Clock::time_point start = Clock::now();
  const CliRun run = RunCli(
      {"flash", "--json", "-p", sim.PortPath(), "--stamp", "0x100:u32le", "--records", url_, fw_});
  const milliseconds took = Since(start);
  sim.Stop();
  EXPECT_EQ(run.exitCode, 10) << run.err;
  EXPECT_TRUE(Has(run.err, "another session holds")) << run.err;
  EXPECT_TRUE(Has(run.out, "\"result\":\"records\",\"exit_code\":10")) << run.out;
  // The lock's bound, and the board's own steps around it.
  EXPECT_GE(took.count(), records::kProductionLineWaits.lockMs - 100);
  EXPECT_LT(took.count(), records::kProductionLineWaits.lockMs + 4000);
  EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), "0");
  EXPECT_EQ(sim.ReadReport().at("dfu_exited"), "true");
}

// Ctrl-C while the number is waited for ends the run at once: exit 130,
// the JSON outcome written, nothing erased.
TEST_F(CliRecordsWaits, CtrlCWhileANumberIsWaitedForEndsTheRunAtOnce) {
  test::HeldPoolRow held(url_);
  simtest::SimProcess sim;
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  std::atomic<pid_t> pid{0};
  test::Watch watch;
  watch.onOutput = [&](const std::string&, const std::string&, pid_t p) {
    pid.store(p);
    return true;
  };
  CliRun run;
  std::thread flash([&] {
    run = RunCli(
        {"flash", "--json", "-p", sim.PortPath(), "--stamp", "0x100:u32le", "--records", url_, fw_},
        watch);
  });
  // The server says when the run waits for the row: asked every 20 ms.
  const Clock::time_point asked = Clock::now();
  while ((pid.load() == 0 || !held.SomeoneWaits()) && Since(asked) < milliseconds(10000)) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(held.SomeoneWaits());
  const Clock::time_point interrupted = Clock::now();
  kill(pid.load(), SIGINT);
  flash.join();
  const milliseconds took = Since(interrupted);
  sim.Stop();
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_TRUE(Has(run.out, "\"result\":\"interrupted\",\"exit_code\":130")) << run.out;
  EXPECT_LT(took.count(), 1500);
  EXPECT_EQ(sim.ReadReport().at("frames_received.erase"), "0");
}

// The server frozen while a board is flashed: the record's write ends
// within its bound and the record waits in the spool (the board itself went
// well: exit 10); once the server is back, `records sync` stores it, once
// however often it is sent. The hint names the URL without its query.
TEST_F(CliRecordsWaits, ARecordAFrozenServerCannotTakeWaitsInTheSpool) {
  const std::string url = url_ + "?application_name=S3CRETAPP&sslmode=disable";
  const std::string log = (dir_.Path() / "update.log").string();
  const std::string port = (dir_.Path() / "fixture").string();
  std::mutex mutex;
  std::condition_variable cv;
  bool waiting = false;
  test::Watch watch;
  watch.onOutput = [&](const std::string&, const std::string& err, pid_t) {
    if (!Has(err, "waiting up to")) return false;
    std::lock_guard lock(mutex);
    waiting = true;
    cv.notify_all();
    return true;
  };
  CliRun run;
  std::thread flash([&] {
    run =
        RunCli({"flash", "--json", "--log", log, "--wait", "30", "-p", port, "--records", url, fw_},
               watch);
  });
  simtest::SimProcess sim;
  milliseconds took{0};
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, milliseconds(20000), [&] { return waiting; })) << run.err;
  }
  {
    test::StoppedServer stopped(url_);
    EXPECT_GT(stopped.Count(), 1u);
    ASSERT_TRUE(sim.Start({"--baud", "0"}));
    const Clock::time_point board = Clock::now();
    std::filesystem::create_symlink(sim.PortPath(), port);
    flash.join();
    took = Since(board);
  }
  sim.Stop();
  EXPECT_EQ(run.exitCode, 10) << run.err;
  EXPECT_EQ(sim.ReadReport().at("dfu_exited"), "true");
  EXPECT_LT(took.count(), records::kProductionLineWaits.answerMs + 4000);
  EXPECT_TRUE(Has(run.err, "did not answer within")) << run.err;
  EXPECT_TRUE(Has(run.err, "`brevant-cli records sync " + url_ + "`")) << run.err;
  const std::string logged = testing::ReadAll(log);
  EXPECT_FALSE(Has(run.out + run.err + logged, "S3CRETAPP")) << run.out << run.err << logged;

  const CliRun sync = RunCli({"records", "sync", url});
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_TRUE(Has(sync.out, "1 record(s) sent")) << sync.out;
  const CliRun again = RunCli({"records", "sync", url});
  EXPECT_TRUE(Has(again.out, "0 record(s) sent")) << again.out;
  EXPECT_EQ(Attempts(), 1);
}

}  // namespace
}  // namespace brevant
