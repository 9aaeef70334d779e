// The records store, one suite over both engines: SQLite on a file, and
// PostgreSQL in a throwaway cluster that the test's runner starts
// (with-postgres). Processes that take numbers at once never get the same
// one; a record is stored once however often it is sent; a hostile execute
// text is kept byte for byte; the schema says when it is not this
// program's; a station's role may take numbers and insert records and
// nothing else; a store lost mid-run keeps its records in the spool until
// it is back.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/loaded_module.h"
#include "records/pg_cluster.h"
#include "records/records_keeper.h"
#include "records/records_store.h"
#include "records/records_url.h"
#include "records/spool.h"
#include "support/scratch_dir.h"
#include "support/sqlite_write_lock.h"

namespace brevant::records {
namespace {

enum class Engine { kSqlite, kPostgres };

std::string Name(Engine e) {
  return e == Engine::kSqlite ? "SQLite" : "PostgreSQL";
}

class StoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      if (const std::string why = test::NoPostgresReason(); !why.empty()) GTEST_SKIP() << why;
      url_ = test::FreshPostgresDatabase();
    } else {
      url_ = "sqlite:" + (dir_.Path() / "line.db").string();
    }
  }

  std::unique_ptr<RecordsStore> Store() const {
    const RecordsUrlParse parsed = ParseRecordsUrl(url_);
    EXPECT_TRUE(parsed.url) << parsed.error;
    platform::SetModuleFolder(BREVANT_BUILD_MODULE_FOLDER);  // this test is not beside brevant-cli
    return MakeRecordsStore(*parsed.url);
  }

  std::unique_ptr<RecordsStore> InitStore(PoolSpec pool = {}) const {
    auto store = Store();
    const InitReport init = store->Init(pool);
    EXPECT_TRUE(init.status.Ok()) << init.status.message;
    return store;
  }

  static AttemptRecord Attempt(std::optional<std::uint64_t> serial, const std::string& result) {
    AttemptRecord r;
    r.id = NewRecordId();
    r.station = "line1-st2";
    r.port = "/dev/ttyUSB0";
    r.executeText = "APP-2.1";
    r.file = "/srv/fw/app.bin";
    r.fileSha256 = std::string(64, 'a');
    r.size = 40960;
    r.checksum = 0x3A5C;
    r.serial = serial;
    r.result = result;
    r.exitCode = result == "ok" ? 0 : 7;
    r.startedMs = NowMs() - 4000;
    r.endedMs = NowMs();
    r.toolVersion = "1.0.1";
    return r;
  }

  testing::ScratchDir dir_;
  std::string url_;
};

TEST_P(StoreTest, InitMakesTheSchemaOnceAndAStationChecksIt) {
  auto fresh = Store();
  // Before init: SQLite has no file to open, PostgreSQL no schema.
  const StoreResult before =
      fresh->Connect().Ok() ? fresh->CheckSchema() : StoreResult{StoreProblem::kNoSchema, ""};
  EXPECT_EQ(before.problem, StoreProblem::kNoSchema) << before.message;

  auto store = Store();
  const InitReport first = store->Init({1000, std::nullopt});
  ASSERT_TRUE(first.status.Ok()) << first.status.message;
  EXPECT_EQ(first.versionBefore, 0);
  EXPECT_EQ(first.versionAfter, kSchemaVersion);
  const InitReport again = Store()->Init({1000, std::nullopt});
  ASSERT_TRUE(again.status.Ok()) << again.status.message;
  EXPECT_EQ(again.versionBefore, kSchemaVersion);
  EXPECT_EQ(
      std::count_if(again.done.begin(), again.done.end(),
                    [](const std::string& d) { return d.find("migration") != std::string::npos; }),
      0);

  auto station = Store();
  ASSERT_TRUE(station->Connect().Ok());
  EXPECT_TRUE(station->CheckSchema().Ok());
  // The second init left the pool where it was.
  EXPECT_EQ(station->TakeNumber("s", "p").number, std::optional<std::uint64_t>(1000));
}

TEST_P(StoreTest, ThePoolHandsOutEachNumberOnceAndThenIsExhausted) {
  auto store = InitStore({5, 7});
  std::vector<std::uint64_t> got;
  for (int i = 0; i < 3; ++i) {
    const NumberTake t = store->TakeNumber("st", "p");
    ASSERT_TRUE(t.number) << t.status.message;
    got.push_back(*t.number);
  }
  EXPECT_EQ(got, (std::vector<std::uint64_t>{5, 6, 7}));
  const NumberTake none = store->TakeNumber("st", "p");
  EXPECT_FALSE(none.number);
  EXPECT_EQ(none.status.problem, StoreProblem::kExhausted);
  EXPECT_NE(none.status.message.find("--last-serial"), std::string::npos) << none.status.message;

  // The owner extends it; a first number below the next never moves it back,
  // and a last below the numbers handed out is refused.
  EXPECT_FALSE(Store()->Init({std::nullopt, 6}).status.Ok());
  ASSERT_TRUE(Store()->Init({1, 9}).status.Ok());
  EXPECT_EQ(store->TakeNumber("st", "p").number, std::optional<std::uint64_t>(8));
}

TEST_P(StoreTest, ProcessesTakingNumbersAtOnceNeverGetTheSameOne) {
  InitStore({1, std::nullopt});
  constexpr int kProcesses = 4;
  constexpr int kEach = 25;
  std::vector<std::pair<pid_t, int>> children;
  for (int p = 0; p < kProcesses; ++p) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      auto store = Store();
      int code = store->Connect().Ok() ? 0 : 3;
      for (int i = 0; i < kEach && code == 0; ++i) {
        const NumberTake t = store->TakeNumber("st" + std::to_string(p), "p");
        if (!t.number) {
          std::fprintf(stderr, "%s\n", t.status.message.c_str());
          code = 4;
          break;
        }
        const std::uint64_t n = *t.number;
        if (write(fds[1], &n, sizeof n) != sizeof n) code = 5;
      }
      close(fds[1]);
      _exit(code);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  std::multiset<std::uint64_t> numbers;
  for (auto [pid, fd] : children) {
    std::uint64_t n = 0;
    while (read(fd, &n, sizeof n) == sizeof n) numbers.insert(n);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kProcesses * kEach));
  std::uint64_t expected = 1;
  for (const std::uint64_t n : numbers) EXPECT_EQ(n, expected++);  // each once, none skipped
}

TEST_P(StoreTest, ARecordIsStoredOnceAndMarksItsNumber) {
  auto store = InitStore();
  const std::uint64_t used = *store->TakeNumber("st", "p").number;
  const std::uint64_t failed = *store->TakeNumber("st", "p").number;
  const std::uint64_t retried = *store->TakeNumber("st", "p").number;
  const std::uint64_t dead = *store->TakeNumber("st", "p").number;  // its station died
  const AttemptRecord ok = Attempt(used, "ok");
  ASSERT_TRUE(store->Insert(ok).Ok());
  ASSERT_TRUE(store->Insert(ok).Ok());  // replayed from a spool: once
  ASSERT_TRUE(store->Insert(Attempt(failed, "write")).Ok());
  AttemptRecord first = Attempt(retried, "timeout");
  AttemptRecord second = Attempt(retried, "ok");
  second.attempt = 2;
  ASSERT_TRUE(store->Insert(first).Ok());
  ASSERT_TRUE(store->Insert(second).Ok());

  std::vector<AttemptRecord> all;
  ASSERT_TRUE(store->Attempts({}, all).Ok());
  EXPECT_EQ(all.size(), 4u);
  std::vector<AttemptRecord> one;
  AttemptQuery q;
  q.serial = retried;
  ASSERT_TRUE(store->Attempts(q, one).Ok());
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1].attempt, 2);

  // Only the number with no attempt is void (once its hour has passed).
  std::vector<TakenNumber> voids;
  // (Ages by the store's clock: -1 ms takes every number so far.)
  ASSERT_TRUE(store->VoidNumbers(-1, voids).Ok());
  ASSERT_EQ(voids.size(), 1u);
  EXPECT_EQ(voids[0].serial, dead);
  ASSERT_TRUE(store->VoidNumbers(kVoidAfterMs, voids).Ok());
  EXPECT_TRUE(voids.empty());
}

// One number, one board: before the erase a serial file's number is held
// when the pool handed it out or an ok record carries it, the pool's own
// only by an ok record; a second board that ends ok with it anyway is
// stored as a records failure naming the number and its holder.
TEST_P(StoreTest, ANumberAnotherBoardHoldsIsRefused) {
  auto store = InitStore();
  const std::uint64_t pooled = *store->TakeNumber("st2", "ttyUSB1").number;
  std::optional<TakenNumber> holder;
  ASSERT_TRUE(store->NumberHolder(pooled, true, holder).Ok());
  EXPECT_FALSE(holder);  // the pool's own taking
  ASSERT_TRUE(store->NumberHolder(pooled, false, holder).Ok());
  ASSERT_TRUE(holder);  // a serial file handing out the same number
  EXPECT_EQ(holder->station, "st2");

  const std::uint64_t fileNumber = 900;
  ASSERT_TRUE(store->NumberHolder(fileNumber, true, holder).Ok());
  EXPECT_FALSE(holder);
  AttemptRecord first = Attempt(fileNumber, "ok");
  first.boardKey = "st1/ttyUSB0/1";
  ASSERT_TRUE(store->Insert(first).Ok());
  ASSERT_TRUE(store->NumberHolder(fileNumber, true, holder).Ok());
  ASSERT_TRUE(holder);
  AttemptRecord again = Attempt(fileNumber, "ok");
  again.boardKey = "st2/ttyUSB1/4";
  again.station = "st2";
  const StoreResult refused = store->Insert(again);
  EXPECT_EQ(refused.problem, StoreProblem::kDuplicate);
  EXPECT_NE(refused.message.find("serial number 900"), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find("station line1-st2"), std::string::npos) << refused.message;
  // The same board's own later record, and the refused one sent again, pass.
  AttemptRecord retry = Attempt(fileNumber, "ok");
  retry.boardKey = first.boardKey;
  EXPECT_TRUE(store->Insert(retry).Ok());
  EXPECT_TRUE(store->Insert(again).Ok());
  std::vector<AttemptRecord> all;
  AttemptQuery q;
  q.serial = fileNumber;
  ASSERT_TRUE(store->Attempts(q, all).Ok());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].result, "records");
  EXPECT_EQ(all[1].exitCode, 10);
  EXPECT_EQ(all[1].message, refused.message);
}

// Stations storing ok boards with the same numbers at once: each number
// ends with one ok record, the others stored as records failures.
TEST_P(StoreTest, BoardsStoredAtOnceWithOneNumberLeaveItOneOkRecord) {
  InitStore();
  constexpr int kProcesses = 4;
  constexpr std::uint64_t kNumbers = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      auto store = Store();
      int code = store->Connect().Ok() ? 0 : 3;
      for (std::uint64_t n = 1; n <= kNumbers && code == 0; ++n) {
        AttemptRecord r = Attempt(n, "ok");
        r.boardKey = "st" + std::to_string(p) + "/p/" + std::to_string(n);
        const StoreResult stored = store->Insert(r);
        if (!stored.Ok() && stored.problem != StoreProblem::kDuplicate) {
          std::fprintf(stderr, "%s\n", stored.message.c_str());
          code = 4;
        }
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto reader = Store();
  ASSERT_TRUE(reader->Connect().Ok());
  std::vector<AttemptRecord> all;
  ASSERT_TRUE(reader->Attempts({}, all).Ok());
  ASSERT_EQ(all.size(), kProcesses * kNumbers);
  std::multiset<std::uint64_t> ok;
  for (const AttemptRecord& r : all) {
    if (r.result == "ok") ok.insert(*r.serial);
  }
  EXPECT_EQ(ok.size(), kNumbers);
  for (std::uint64_t n = 1; n <= kNumbers; ++n) EXPECT_EQ(ok.count(n), 1u) << n;
}

TEST_P(StoreTest, AHostileExecuteTextIsKeptByteForByte) {
  auto store = InitStore();
  const std::string hostile[] = {
      "A'B\"C;--",
      "'); DROP TABLE attempts; --",
      std::string("\xFF\xFE\x00\x1B[2J", 7),
      "\\x00 $1 ?1 %s",
  };
  for (const std::string& text : hostile) {
    AttemptRecord r = Attempt(std::nullopt, "device");
    r.executeText = text;
    r.message = "the device reports '" + text + "'";
    r.lot = text;
    ASSERT_TRUE(store->Insert(r).Ok()) << text;
  }
  std::vector<AttemptRecord> back;
  ASSERT_TRUE(store->Attempts({}, back).Ok());
  ASSERT_EQ(back.size(), std::size(hostile));
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].executeText, hostile[i]);
  }
  // A lot is a value, never SQL: asking for the hostile one finds it.
  AttemptQuery q;
  q.lot = hostile[1];
  ASSERT_TRUE(store->Attempts(q, back).Ok());
  EXPECT_EQ(back.size(), 1u);
}

TEST_P(StoreTest, TheKeeperSpoolsEveryRecordAndSendsWhatWaits) {
  InitStore();
  const Spool spool((dir_.Path() / "spool").string());
  // A record a previous run could not send, and one cut short by a crash.
  AttemptRecord waiting = Attempt(std::nullopt, "ok");
  ASSERT_EQ(Spool(spool).Append(waiting), "");
  {
    std::ofstream cut(spool.Path(), std::ios::app | std::ios::binary);
    cut << "R\tid=abc\tstation=x";
  }
  RecordsKeeper keeper(Store(), spool);
  ASSERT_TRUE(keeper.Start().Ok());
  const KeepOutcome kept = keeper.Keep(Attempt(std::nullopt, "write"));
  EXPECT_TRUE(kept.spooled && kept.stored) << kept.message;
  auto reader = Store();
  ASSERT_TRUE(reader->Connect().Ok());
  std::vector<AttemptRecord> all;
  ASSERT_TRUE(reader->Attempts({}, all).Ok());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, waiting.id);
  SpoolContent left;
  ASSERT_EQ(spool.Read(left), "");
  EXPECT_TRUE(left.unsent.empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return Name(info.param);
                         });

// SQLite alone: another process holds the database's write lock
// (support/sqlite_write_lock.h). Taking a number waits for it within the
// bound, and not at all once interrupted.
TEST(SqliteWaits, ALockHeldElsewhereEndsWithinItsBoundAndAtOnceWhenInterrupted) {
  testing::ScratchDir dir;
  const std::string path = (dir.Path() / "line.db").string();
  platform::SetModuleFolder(BREVANT_BUILD_MODULE_FOLDER);
  auto store = MakeRecordsStore(*ParseRecordsUrl("sqlite:" + path).url);
  ASSERT_TRUE(store->Init({}).status.Ok());
  test::SqliteWriteLock holder(path);
  ASSERT_TRUE(holder.Held());

  using std::chrono::milliseconds;
  auto start = std::chrono::steady_clock::now();
  const NumberTake waited = store->TakeNumber("st", "p");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(waited.status.problem, StoreProblem::kTimedOut) << waited.status.message;
  EXPECT_GE(took, milliseconds(4900));
  EXPECT_LT(took, milliseconds(7000));

  store->Interrupt();
  start = std::chrono::steady_clock::now();
  const NumberTake interrupted = store->TakeNumber("st", "p");
  EXPECT_EQ(interrupted.status.problem, StoreProblem::kInterrupted) << interrupted.status.message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500));

  holder.Release();
  store->Resume();
  EXPECT_EQ(store->TakeNumber("st", "p").number, std::optional<std::uint64_t>(1));
}

// PostgreSQL alone: a server to restart, and roles.
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::NoPostgresReason(); !why.empty()) GTEST_SKIP() << why;
    url_ = test::FreshPostgresDatabase();
  }
  std::unique_ptr<RecordsStore> Store(const std::string& url) const {
    platform::SetModuleFolder(BREVANT_BUILD_MODULE_FOLDER);
    return MakeRecordsStore(*ParseRecordsUrl(url).url);
  }
  testing::ScratchDir dir_;
  std::string url_;
};

TEST_F(PostgresTest, AServerRestartedMidRunLosesNoRecordAndNoNumber) {
  ASSERT_TRUE(Store(url_)->Init({}).status.Ok());
  RecordsKeeper keeper(Store(url_), Spool((dir_.Path() / "spool").string()));
  ASSERT_TRUE(keeper.Start().Ok());
  const auto t0 = KeeperClock::now();
  ASSERT_TRUE(keeper.Ready(t0).ready);
  const std::uint64_t before = *keeper.TakeNumber("st", "p").number;

  ASSERT_EQ(test::ClusterControl("stop"), 0);
  AttemptRecord during;
  during.id = NewRecordId();
  during.result = "ok";
  during.serial = before;
  during.startedMs = during.endedMs = NowMs();
  const KeepOutcome kept = keeper.Keep(during);
  EXPECT_TRUE(kept.spooled);
  EXPECT_FALSE(kept.stored);
  EXPECT_FALSE(keeper.TakeNumber("st", "p").number);
  // No new board while it is away, and the next try waits its backoff.
  const Readiness away = keeper.Ready(t0);
  EXPECT_FALSE(away.ready);
  EXPECT_GE(away.nextTry, t0 + kFirstRetry);
  const Readiness soon = keeper.Ready(t0 + kFirstRetry / 2);
  EXPECT_FALSE(soon.ready);

  ASSERT_EQ(test::ClusterControl("start"), 0);
  EXPECT_FALSE(keeper.Ready(t0 + kFirstRetry / 2).ready);  // not before its time
  ASSERT_TRUE(keeper.Ready(away.nextTry).ready);
  EXPECT_EQ(keeper.TakeNumber("st", "p").number, std::optional<std::uint64_t>(before + 1));
  std::vector<AttemptRecord> all;
  auto reader = Store(url_);
  ASSERT_TRUE(reader->Connect().Ok());
  ASSERT_TRUE(reader->Attempts({}, all).Ok());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, during.id);
}

// A server restarted between two boards leaves a broken connection: the
// next number and record go through a new one at once, with no board held.
TEST_F(PostgresTest, AServerRestartedBetweenTwoBoardsIsConnectedAgainAtOnce) {
  ASSERT_TRUE(Store(url_)->Init({}).status.Ok());
  RecordsKeeper keeper(Store(url_), Spool((dir_.Path() / "spool").string()));
  ASSERT_TRUE(keeper.Start().Ok());
  const std::uint64_t before = *keeper.TakeNumber("st", "p").number;
  ASSERT_EQ(test::ClusterControl("restart"), 0);
  EXPECT_EQ(keeper.TakeNumber("st", "p").number, std::optional<std::uint64_t>(before + 1));
  ASSERT_EQ(test::ClusterControl("restart"), 0);
  AttemptRecord r;
  r.id = NewRecordId();
  r.result = "ok";
  r.serial = before + 1;
  r.startedMs = r.endedMs = NowMs();
  const KeepOutcome kept = keeper.Keep(r);
  EXPECT_TRUE(kept.spooled && kept.stored) << kept.message;
  EXPECT_FALSE(keeper.Lost());
}

TEST_F(PostgresTest, AStationRoleTakesNumbersAndInsertsRecordsAndNothingElse) {
  // The README's SQL for a station's role, then init as the owner.
  const std::string db = url_.substr(url_.rfind('/') + 1);
  ASSERT_EQ(test::Shell("psql -q -d " + db +
                        " -c \"DO \\$\\$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = "
                        "'brevant_station') THEN CREATE ROLE brevant_station NOLOGIN; END IF; "
                        "END \\$\\$;\" -c \"DROP ROLE IF EXISTS st_" +
                        db + "\" -c \"CREATE ROLE st_" + db +
                        " LOGIN PASSWORD 'pw-st' IN ROLE brevant_station\" >/dev/null"),
            0);
  const InitReport init = Store(url_)->Init({});
  ASSERT_TRUE(init.status.Ok()) << init.status.message;
  // The station's password comes from its password file, never the URL.
  const std::string pgpass = (dir_.Path() / "pgpass").string();
  {
    std::ofstream f(pgpass);
    f << "*:*:*:st_" << db << ":pw-st\n";
  }
  ::chmod(pgpass.c_str(), 0600);
  const std::string saved = std::getenv("PGPASSWORD");
  ::unsetenv("PGPASSWORD");
  ::setenv("PGPASSFILE", pgpass.c_str(), 1);
  const std::string stationUrl =
      "postgresql://st_" + db + "@localhost:" + std::getenv("PGPORT") + "/" + db;
  auto station = Store(stationUrl);
  const StoreResult connected = station->Connect();
  EXPECT_TRUE(connected.Ok()) << connected.message;
  EXPECT_TRUE(station->CheckSchema().Ok());
  const NumberTake take = station->TakeNumber("st", "p");
  EXPECT_EQ(take.number, std::optional<std::uint64_t>(1)) << take.status.message;
  AttemptRecord r;
  r.id = NewRecordId();
  r.result = "ok";
  r.serial = take.number;
  r.station = "st";
  r.port = "p";
  r.boardKey = "st/p/1";
  EXPECT_TRUE(station->Insert(r).Ok());
  // It asks whether a number is held, and a second board's ok record with
  // the number is stored as a records failure, with the station's rights.
  std::optional<TakenNumber> holder;
  ASSERT_TRUE(station->NumberHolder(*take.number, true, holder).Ok());
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->port, "p");
  AttemptRecord second = r;
  second.id = NewRecordId();
  second.boardKey = "st/p/2";
  const StoreResult refused = station->Insert(second);
  EXPECT_EQ(refused.problem, StoreProblem::kDuplicate) << refused.message;
  // Anything else is refused, an insert past the owner's function too.
  for (const char* sql :
       {"UPDATE serial_pool SET next_serial = 1", "DELETE FROM attempts",
        "UPDATE serial_numbers SET state = 'taken'", "SELECT * FROM attempts",
        "INSERT INTO attempts (record_id, station, port, stable_name, lot, operator, "
        "execute_text, file, file_sha256, size, checksum, serial, result, exit_code, message, "
        "started_ms, ended_ms, attempt, tool_version) VALUES ('x', 's', 'p', '', '', '', '', "
        "'', '', 0, 0, 1, 'ok', 0, '', 0, 0, 1, '')"}) {
    EXPECT_NE(test::Shell("psql -q -d '" + stationUrl + "' -c \"" + sql + "\" >/dev/null 2>&1"), 0)
        << sql;
  }
  ::setenv("PGPASSWORD", saved.c_str(), 1);
  ::unsetenv("PGPASSFILE");
  // The trigger marked the number used, with the owner's rights.
  std::vector<TakenNumber> voids;
  auto owner = Store(url_);
  ASSERT_TRUE(owner->Connect().Ok());
  ASSERT_TRUE(owner->VoidNumbers(-1, voids).Ok());
  EXPECT_TRUE(voids.empty());
}

TEST_F(PostgresTest, AnUnreachableServerSaysSoWithoutItsPassword) {
  const std::string saved = std::getenv("PGPASSWORD");
  ::setenv("PGPASSWORD", "s3cret-never-shown", 1);
  auto store = Store("postgresql://nobody@127.0.0.1:1/none?connect_timeout=2");
  const StoreResult r = store->Connect();
  ::setenv("PGPASSWORD", saved.c_str(), 1);
  EXPECT_EQ(r.problem, StoreProblem::kUnreachable);
  EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace brevant::records
