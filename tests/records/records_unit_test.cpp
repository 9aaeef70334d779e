// The records' pure parts: the URL and what it refuses, secrets scrubbed
// from messages, the spool's lines (a crash's cut line included), the
// pool's rules and a report's figures.

#include <gtest/gtest.h>

#include <cstdlib>

#include "records/records_report.h"
#include "records/records_url.h"
#include "records/spool.h"
#include "records/store_rules.h"
#include "records/text_columns.h"
#include "support/scoped_env.h"

namespace brevant::records {
namespace {

TEST(RecordsUrl, NamesAnEngineOrRefusesWithoutRepeatingAPassword) {
  struct Case {
    const char* url;
    bool ok;
    RecordsEngine engine;
    const char* target;  // or a part of the error
  };
  const Case cases[] = {
      {"sqlite:/srv/line.db", true, RecordsEngine::kSqlite, "/srv/line.db"},
      {"sqlite:line.db", true, RecordsEngine::kSqlite, "line.db"},
      {"sqlite:///srv/line.db", true, RecordsEngine::kSqlite, "/srv/line.db"},
      {"postgresql://st1@db.line:5432/line?sslmode=verify-full", true, RecordsEngine::kPostgres,
       "postgresql://st1@db.line:5432/line?sslmode=verify-full"},
      {"postgres://st1@db/line", true, RecordsEngine::kPostgres, "postgres://st1@db/line"},
      {"sqlite:", false, {}, "sqlite:PATH"},
      {"postgresql://st1:hunter2@db/line", false, {}, ".pgpass"},
      {"postgresql://db/line?sslmode=require&password=hunter2", false, {}, ".pgpass"},
      {"postgresql://db/line?PASSWORD=hunter2", false, {}, ".pgpass"},
      // A parameter's name is compared with its %-escapes decoded.
      {"postgresql://st1@db/line?pass%77ord=hunter2", false, {}, ".pgpass"},
      {"postgresql://st1@db/line?%70assword=hunter2", false, {}, ".pgpass"},
      {"postgresql://st1@db/line?PaSs%57oRd=hunter2", false, {}, ".pgpass"},
      {"postgresql://st1@db/line?sslmode=require&sslpassword=hunter2", false, {}, ".pgpass"},
      {"postgres://st1:@db/line", false, {}, ".pgpass"},
      {"postgresql://st1%3A:hunter2@db/line", false, {}, ".pgpass"},
      // A '%' that begins no escape, before anything else and wherever it is.
      {"postgresql://st1@db/line?sslkey=hunter2%zz", false, {}, "two hexadecimal digits"},
      {"postgresql://st1@db/line?password=hunter2%", false, {}, "two hexadecimal digits"},
      {"postgresql://st1:hunter2%4@db/line", false, {}, "two hexadecimal digits"},
      {"mysql://st1@db/line", false, {}, "sqlite:PATH or postgresql://"},
      {"host=db password=hunter2", false, {}, "not a key=value connection string"},
      {"host=db PASSWORD = hunter2", false, {}, "not a key=value connection string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const RecordsUrlParse p = ParseRecordsUrl(c.url);
    ASSERT_EQ(p.url.has_value(), c.ok) << p.error;
    if (c.ok) {
      EXPECT_EQ(p.url->engine, c.engine);
      EXPECT_EQ(p.url->target, c.target);
    } else {
      EXPECT_NE(p.error.find(c.target), std::string::npos) << p.error;
      EXPECT_EQ(p.error.find("hunter2"), std::string::npos) << p.error;
    }
  }
}

// Three messages mark the password by its place: after `password=`, in a URI's user part, or in
// quotes. The last holds only the bare value of PGPASSWORD, so the scrubbing has to know that
// value, and the variable must stay set while the loop runs.
TEST(RecordsUrl, MessagesLoseEveryPassword) {
  const testing::ScopedEnv password("PGPASSWORD", "envsecret");
  const char* messages[] = {
      "connection to server failed: host=db password=hunter2 dbname=x",
      "invalid URI postgresql://st1:hunter2@db/line",
      "password='hunter2' was refused",
      "FATAL: password authentication failed (envsecret)",
  };
  for (const char* m : messages) {
    const std::string s = ScrubSecrets(m);
    EXPECT_EQ(s.find("hunter2"), std::string::npos) << s;
    EXPECT_EQ(s.find("envsecret"), std::string::npos) << s;
    EXPECT_NE(s.find("***"), std::string::npos) << s;
  }
}

// What every message, hint and record shows of a URL: no query parameter
// but the database's name.
TEST(RecordsUrl, ShownWithoutItsQueryButTheDatabaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"sqlite:/srv/line.db", "sqlite:/srv/line.db"},
      {"postgresql://st1@db:5432/line", "postgresql://st1@db:5432/line"},
      {"postgresql://st1@db/line?sslmode=verify-full&sslkey=/k/st1.key",
       "postgresql://st1@db/line"},
      {"postgresql://st1@db?sslmode=require&dbname=line&application_name=x",
       "postgresql://st1@db?dbname=line"},
      {"postgres://st1@db/?%64bname=line", "postgres://st1@db/?%64bname=line"},
      {"postgresql://st1@db/line?", "postgresql://st1@db/line"},
  };
  for (const auto& [url, shown] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(ShownRecordsUrl(url), shown);
  }
}

// A libpq message about a parameter quotes its value: every value of the
// URL's query goes, as written and decoded.
TEST(RecordsUrl, MessagesLoseTheUrlsParameterValues) {
  const std::string url =
      "postgresql://st1@db/line?sslkey=/keys/S3CRET%2Dkey&application_name=n%C3%A4me&x=1";
  const std::string message =
      "could not open file \"/keys/S3CRET-key\": no such file; invalid value "
      "\"/keys/S3CRET%2Dkey\" for näme at 10.1.1.1";
  const std::string s = ScrubSecrets(message, url);
  EXPECT_EQ(s.find("S3CRET"), std::string::npos) << s;
  EXPECT_EQ(s.find("näme"), std::string::npos) << s;
  // A value too short to be a secret leaves the rest of the message alone.
  EXPECT_NE(s.find("10.1.1.1"), std::string::npos) << s;
}

TEST(Spool, LinesCarryEveryFieldAndACutLineIsSkipped) {
  AttemptRecord r;
  r.id = "id1";
  r.station = "st\t1";
  // The length is given because the text holds a NUL: built from the pointer alone, the string
  // would stop after five bytes.
  r.executeText = std::string("A=%\n\r\x00\xFF", 7);
  r.serial = 1042;
  r.result = "ok";
  r.startedMs = 1;
  r.endedMs = 2;
  r.attempt = 2;
  AttemptRecord second = r;
  second.id = "id2";
  second.serial.reset();
  const std::string line = SpoolRecordLine(r);
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line, whatever the fields hold
  // The spool holds id1, id2, the mark that id2 was sent, id1 again and the first 20 characters of
  // id2's line, with no newline.
  const std::string text = line + SpoolRecordLine(second) + SpoolSentLine("id2") + line +
                           SpoolRecordLine(second).substr(0, 20);
  const SpoolContent c = ParseSpool(text);
  ASSERT_EQ(c.unsent.size(), 1u);  // id1 once, though written twice; id2 sent
  EXPECT_EQ(c.unsent[0].executeText, r.executeText);
  EXPECT_EQ(c.unsent[0].station, r.station);
  EXPECT_EQ(c.unsent[0].serial, r.serial);
  EXPECT_EQ(c.unsent[0].attempt, 2);
  EXPECT_EQ(c.sent, 1u);
  EXPECT_EQ(c.damaged, 1u);
  // A line cut within its fields, then a whole line after it.
  const SpoolContent cut =
      ParseSpool(line.substr(0, line.size() / 2) + "\n" + SpoolRecordLine(second));
  // The added newline ends the cut half, so the damage stays within its own line. The record after
  // it has no serial, which must come back as empty and not as a number.
  EXPECT_EQ(cut.damaged, 1u);
  ASSERT_EQ(cut.unsent.size(), 1u);
  EXPECT_FALSE(cut.unsent[0].serial);
}

// The spool's folder comes from the environment alone, and never is the
// current folder.
TEST(Spool, TheFolderIsTheServicesOrTheUsersStateFolder) {
  struct Case {
    StateEnvironment env;
    const char* folder;  // empty: none, and the error names the variables
  };
  const Case cases[] = {
      {{"/var/lib/brevant/line1", "/x/state", "/home/op", ""}, "/var/lib/brevant/line1"},
      {{"/var/lib/brevant/line1:/var/lib/other", "", "", ""}, "/var/lib/brevant/line1"},
      {{"relative", "/x/state", "/home/op", ""}, "/x/state/brevant"},
      {{"", "/x/state", "/home/op", ""}, "/x/state/brevant"},
      {{"", "relative/state", "/home/op", ""}, "/home/op/.local/state/brevant"},
      {{"", "", "/", ""}, "/.local/state/brevant"},
      {{"", "", "home", ""}, ""},
      {{"", "", "", ""}, ""},
      // Windows: the service's folder, else %LOCALAPPDATA%\brevant.
      {{"D:\\line1", "", "", "C:\\Users\\op\\AppData\\Local"}, "D:\\line1"},
      {{"D:\\line1;D:\\other", "", "", ""}, "D:\\line1"},
      {{"", "", "", "C:\\Users\\op\\AppData\\Local\\"}, "C:\\Users\\op\\AppData\\Local\\brevant"},
      {{"", "", "", "C:/Users/op"}, "C:/Users/op\\brevant"},
      {{"", "", "", "\\\\srv\\profiles\\op"}, "\\\\srv\\profiles\\op\\brevant"},
      {{"", "", "", "AppData\\Local"}, ""},
      {{"", "", "", "C:AppData"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.stateDirectory + "|" + c.env.xdgStateHome + "|" + c.env.home + "|" +
                 c.env.localAppData);
    const SpoolFolder f = ChooseSpoolFolder(c.env);
    EXPECT_EQ(f.folder, c.folder);
    if (*c.folder == '\0') {
      for (const char* name : {"STATE_DIRECTORY", "XDG_STATE_HOME", "HOME", "LOCALAPPDATA"}) {
        EXPECT_NE(f.error.find(name), std::string::npos) << f.error;
      }
    } else {
      EXPECT_EQ(f.error, "");
    }
  }
}

// One store, one spool, whoever's user reaches it; another store, another.
TEST(Spool, IsNamedAfterTheStoreWithoutItsUser) {
#ifdef _WIN32
  GTEST_SKIP() << "the cases are POSIX paths (SpoolPlacesAreWindowsPaths has Windows')";
#endif
  struct Case {
    const char* url;
    const char* identity;
  };
  const Case cases[] = {
      {"sqlite:/srv/line.db", "sqlite:/srv/line.db"},
      {"sqlite:///srv/./x/../line.db", "sqlite:/srv/line.db"},
      {"postgresql://st1@DB.line:5432/line?sslmode=verify-full", "postgresql://db.line:5432/line"},
      {"postgres://owner@db.line/line", "postgresql://db.line:5432/line"},
      {"postgresql://db.line/line?user=st2&port=5433", "postgresql://db.line:5433/line"},
      {"postgresql://st1@[::1]:6000/line", "postgresql://[::1]:6000/line"},
      {"postgresql://st1@a:1,b/line", "postgresql://a:1,b:5432/line"},
      {"postgresql://st1@/line?host=%2Frun%2Fpostgresql", "postgresql:///run/postgresql:5432/line"},
      {"postgresql://st1@db", "postgresql://db:5432/st1"},  // libpq's database: the user's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const RecordsUrlParse url = ParseRecordsUrl(c.url);
    ASSERT_TRUE(url.url) << url.error;
    EXPECT_EQ(SpoolStoreIdentity(*url.url), c.identity);
  }
  const StateEnvironment env{"", "", "/home/op", ""};
  const auto place = [&](const char* text) {
    return SpoolPlaceFor(text, *ParseRecordsUrl(text).url, env);
  };
  const SpoolPlace station = place("postgresql://st1@db.line/line");
  EXPECT_EQ(station.path.rfind("/home/op/.local/state/brevant/records-", 0), 0u) << station.path;
  EXPECT_EQ(place("postgresql://owner@db.line:5432/line").path, station.path);
  EXPECT_NE(place("postgresql://st1@db.line/line2").path, station.path);
  // The earlier version's name for it (the whole URL's text) is taken over.
  ASSERT_EQ(station.earlier.size(), 1u);
  EXPECT_NE(station.earlier[0], station.path);
  EXPECT_EQ(place("postgresql://st1@db.line/line").earlier, station.earlier);
  EXPECT_NE(place("postgresql://owner@db.line:5432/line").earlier, station.earlier);
  // With no folder, no file (never one in the current folder).
  const SpoolPlace none = SpoolPlaceFor(
      "sqlite:/srv/line.db", *ParseRecordsUrl("sqlite:/srv/line.db").url, {"", "", "", ""});
  EXPECT_EQ(none.path, "");
  EXPECT_TRUE(none.earlier.empty());
  EXPECT_NE(none.error, "");
}

// A Windows station's spool: in its folder, with Windows' separators, and
// the same file for one store whoever reaches it.
TEST(Spool, SpoolPlacesAreWindowsPaths) {
  const StateEnvironment env{"", "", "", "C:\\Users\\op\\AppData\\Local"};
  const auto place = [&](const char* text) {
    return SpoolPlaceFor(text, *ParseRecordsUrl(text).url, env);
  };
  const SpoolPlace station = place("postgresql://st1@db.line/line");
  EXPECT_EQ(station.path.rfind("C:\\Users\\op\\AppData\\Local\\brevant\\records-", 0), 0u)
      << station.path;
  EXPECT_EQ(station.path.find('/'), std::string::npos) << station.path;
  EXPECT_EQ(place("postgresql://owner@DB.line:5432/line").path, station.path);
  ASSERT_EQ(station.earlier.size(), 1u);
  EXPECT_EQ(station.earlier[0].rfind("C:\\Users\\op\\AppData\\Local\\brevant\\records-", 0), 0u);
}

// The one shortening the station's screen and the dashboard's tiles use.
TEST(TextColumns, ShortenedCountsCharactersAndKeepsTheWantedEnd) {
  struct Case {
    std::string text;
    std::size_t columns;
    bool keepEnd;
    std::string shown;
  };
  const std::string e = "\xE2\x80\xA6";  // the ellipsis, one column
  const Case cases[] = {
      {"ttyUSB0", 7, true, "ttyUSB0"},  // fits: as it is
      {"ttyUSB0", 5, false, "ttyU" + e},
      {"ttyUSB0", 5, true, e + "USB0"},
      {"p\xC3\xB6rt-\xC3\xA9t\xC3\xA9", 4, true, e + "\xC3\xA9t\xC3\xA9"},  // characters, not bytes
      {"p\xC3\xB6rt-\xC3\xA9t\xC3\xA9", 3, false, "p\xC3\xB6" + e},
      {"ttyUSB0", 1, true, e},
      {"ttyUSB0", 0, true, ""},
  };
  for (const Case& c : cases) {
    const std::string got = records::Shortened(c.text, c.columns, c.keepEnd);
    EXPECT_EQ(got, c.shown) << c.text << " in " << c.columns;
    EXPECT_LE(records::Columns(got), c.columns) << c.text;
  }
}

// With 50 as the next number of a pool in use, a last number of 49 leaves nothing to hand out yet
// passes, and 48 is refused. A new pool is stricter: 1000 to 999 is refused, though it is empty in
// the same way.
TEST(PoolRules, ThePoolOnlyMovesForward) {
  struct Case {
    PoolState now;
    PoolSpec wanted;
    bool ok;
    std::uint64_t next;
    std::optional<std::uint64_t> last;
  };
  const Case cases[] = {
      {{false, 0, {}}, {{}, {}}, true, 1, {}},
      {{false, 0, {}}, {1000, 1999}, true, 1000, 1999},
      {{false, 0, {}}, {1000, 999}, false, 0, {}},
      {{true, 50, {}}, {1, {}}, true, 50, {}},   // never back
      {{true, 50, {}}, {60, {}}, true, 60, {}},  // forward
      {{true, 50, 99}, {{}, 49}, true, 50, 49},  // exhausted at 49 is allowed
      {{true, 50, 99}, {{}, 48}, false, 0, {}},  // below numbers handed out
      {{true, 50, 99}, {{}, {}}, true, 50, 99},  // kept
  };
  for (const Case& c : cases) {
    const PoolPlan p = PlanPool(c.now, c.wanted);
    EXPECT_EQ(p.error.empty(), c.ok) << p.error;
    // Refused rows hold mere placeholders for next and last.
    if (!c.ok) continue;
    EXPECT_EQ(p.next, c.next);
    EXPECT_EQ(p.last, c.last);
    EXPECT_FALSE(p.said.empty());
  }
  // Versions are given relative to kSchemaVersion, so raising it does not break these checks.
  EXPECT_EQ(SchemaVerdict(kSchemaVersion).problem, StoreProblem::kNone);
  EXPECT_EQ(SchemaVerdict(0).problem, StoreProblem::kNoSchema);
  EXPECT_NE(SchemaVerdict(0).message.find("records init"), std::string::npos);
  EXPECT_EQ(SchemaVerdict(kSchemaVersion + 1).problem, StoreProblem::kNewerSchema);
}

// Boards by their last attempt, attempts by their records: a retry that
// recovers is one ok board of two attempts and no first pass; a board with
// no final record yet is being retried and counts in neither ok nor failed,
// until another board begins on its port; a record without a board key (an
// earlier version's) is a board of its own.
// A duplicate is read back from the store's own words, before the erase
// or at the insert, and from nothing else.
TEST(Report, ADuplicateIsARecordRefusedForAHeldNumber) {
  const struct {
    std::string message;
    std::optional<std::uint64_t> serial;
  } cases[] = {
      {HeldNumberText(100037, "st1", "/dev/ttyUSB0"), 100037},
      {DuplicatePrefix(7) + "st2, port p)", 7},
      {"serial number 7 is used up", std::nullopt},
      {"serial number x is already held", std::nullopt},
      {"the board's record was lost", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(HeldNumberOf(c.message), c.serial);
    AttemptRecord a;
    a.result = "records";
    a.message = c.message;
    EXPECT_EQ(RefusedForAHeldNumber(a), c.serial);
    a.result = "write";
    EXPECT_EQ(RefusedForAHeldNumber(a), std::nullopt);
  }
}

TEST(Report, CountsBoardsByTheirLastAttemptAndEveryAttempt) {
  int n = 0;
  const auto attempt = [&](std::string station, std::string port, std::string board,
                           std::string result, int number, bool final, std::int64_t ms) {
    AttemptRecord r;
    r.id = std::to_string(++n);
    r.station = std::move(station);
    r.port = std::move(port);
    r.boardKey = std::move(board);
    r.result = std::move(result);
    r.exitCode = r.result == "ok" ? 0 : (r.result == "write" ? 7 : 8);
    r.attempt = number;
    r.final = final;
    r.startedMs = ms - 5;
    r.endedMs = ms;
    return r;
  };
  const std::int64_t h = 3'600'000;
  const std::vector<AttemptRecord> all = {
      attempt("a", "p1", "A1", "ok", 1, true, 0),
      attempt("a", "p1", "A2", "write", 1, false, 10),
      attempt("a", "p1", "A2", "ok", 2, true, 20),
      attempt("a", "p2", "A3", "timeout", 1, false, 30),
      attempt("a", "p2", "A3", "timeout", 2, true, 40),
      // Left without its retry (taken away): decided by the next board.
      attempt("a", "p2", "A4", "write", 1, false, 50),
      attempt("a", "p2", "A5", "ok", 1, true, 60),
      // Still being retried.
      attempt("b", "p1", "B1", "write", 1, false, h),
      // Before boards had keys: each its own board.
      attempt("b", "p2", "", "ok", 1, true, h + 1),
      attempt("b", "p2", "", "ok", 2, true, h + 2),
  };
  const auto hour = [](std::int64_t ms) { return "h" + std::to_string(ms / 3'600'000); };
  const Report byStation = BuildReport(all, ReportGrouping::kStation, hour);
  ASSERT_EQ(byStation.groups.size(), 2u);
  const BoardCounts& a = byStation.groups[0].counts;
  EXPECT_EQ(byStation.groups[0].key, "a");
  EXPECT_EQ(a.boards, 5u);
  EXPECT_EQ(a.ok, 3u);
  EXPECT_EQ(a.failed, 2u);
  EXPECT_EQ(a.retrying, 0u);
  EXPECT_EQ(a.attempts, 7u);
  EXPECT_EQ(a.failedAttempts, 4u);
  EXPECT_EQ(a.firstPassOk, 2u);
  ASSERT_TRUE(a.FirstPassYield().has_value());
  EXPECT_DOUBLE_EQ(*a.FirstPassYield(), 2.0 / 5.0);
  const BoardCounts& b = byStation.groups[1].counts;
  EXPECT_EQ(b.boards, 3u);
  EXPECT_EQ(b.ok, 2u);
  EXPECT_EQ(b.failed, 0u);
  EXPECT_EQ(b.retrying, 1u);
  EXPECT_EQ(b.firstPassOk, 1u);  // the keyless attempt 2 was no first pass
  const BoardCounts& t = byStation.total.counts;
  EXPECT_EQ(t.boards, 8u);
  EXPECT_EQ(t.ok + t.failed + t.retrying, t.boards);
  EXPECT_EQ(t.attempts, all.size());
  ASSERT_EQ(byStation.causes.size(), 2u);
  EXPECT_EQ(byStation.causes[0].result, "write");
  EXPECT_EQ(byStation.causes[0].count, 3u);
  const Report byHour = BuildReport(all, ReportGrouping::kHour, hour);
  ASSERT_EQ(byHour.groups.size(), 2u);
  EXPECT_EQ(byHour.groups[1].key, "h1");
  EXPECT_EQ(byHour.groups[1].counts.ok, 2u);
  EXPECT_FALSE(BoardCounts{}.FirstPassYield().has_value());
}

}  // namespace
}  // namespace brevant::records
