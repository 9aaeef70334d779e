// The records store on SQLite (records_store.h): one database file on one
// machine. Several processes share it: each write is a transaction that
// takes the database's write lock at its start (BEGIN IMMEDIATE), waited
// for up to kBusyWaitMs; the file is in write-ahead-log mode, so reports
// read while stations write. The wait for the lock is the store's own busy
// handler: it tries again at SQLite's own pace (1 ms at first, then up to
// 100 ms apart) and ends at once when the store is interrupted.
//
// The store's clock (brevant_now_ms(), production_line_sql.h) is this machine's: a
// SQLite store serves the stations of one machine.

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "records/production_line_sql.h"
#include "records/records_store.h"
#include "records/store_engines.h"
#include "records/store_rules.h"
#include "records/stored_text.h"
#include "update/board_failure.h"

namespace brevant::records {
namespace {

// Busy divides this by 1000 only in wording: Failure reports whole seconds, so 5000 is told as "5
// s". A value such as 1500 would be told as "1 s" though the wait lasts longer.
constexpr int kBusyWaitMs = 5000;

// One step of the schema's history. Init walks the table from first to last and skips each entry
// whose version is not above the one the file had, so entries must stay in ascending order.
struct Migration {
  // Init reports kSchemaVersion as the version reached once the loop ends, so that constant has to
  // equal the last entry's version.
  int version;
  // May hold several statements separated by semicolons, since Exec runs it through sqlite3_exec;
  // a Statement would prepare just the first of them.
  const char* sql;
};

// Numbered migrations: each runs once, in one transaction with its note in
// brevant_schema. A new one is added at the end; none is ever changed.
constexpr Migration kMigrations[] = {
    {1,
     "CREATE TABLE serial_pool ("
     "  id INTEGER PRIMARY KEY CHECK (id = 1),"
     "  next_serial INTEGER NOT NULL CHECK (next_serial >= 0),"
     "  last_serial INTEGER);"
     "CREATE TABLE serial_numbers ("
     "  serial INTEGER PRIMARY KEY,"
     "  station TEXT NOT NULL,"
     "  port TEXT NOT NULL,"
     "  taken_ms INTEGER NOT NULL,"
     "  state TEXT NOT NULL DEFAULT 'taken' CHECK (state IN ('taken', 'used', 'failed')));"
     "CREATE TABLE attempts ("
     "  id INTEGER PRIMARY KEY,"
     "  record_id TEXT NOT NULL UNIQUE,"
     "  station TEXT NOT NULL,"
     "  port TEXT NOT NULL,"
     "  stable_name TEXT NOT NULL,"
     "  lot TEXT NOT NULL,"
     "  operator TEXT NOT NULL,"
     "  execute_text BLOB NOT NULL,"
     "  file TEXT NOT NULL,"
     "  file_sha256 TEXT NOT NULL,"
     "  size INTEGER NOT NULL,"
     "  checksum INTEGER NOT NULL,"
     "  serial INTEGER,"
     "  result TEXT NOT NULL,"
     "  exit_code INTEGER NOT NULL,"
     "  message TEXT NOT NULL,"
     "  started_ms INTEGER NOT NULL,"
     "  ended_ms INTEGER NOT NULL,"
     "  attempt INTEGER NOT NULL,"
     "  tool_version TEXT NOT NULL);"
     "CREATE INDEX attempts_by_end ON attempts (ended_ms);"
     "CREATE INDEX attempts_by_serial ON attempts (serial);"
     "CREATE TRIGGER attempts_mark_serial AFTER INSERT ON attempts WHEN NEW.serial IS NOT NULL "
     "BEGIN"
     "  UPDATE serial_numbers SET state = CASE WHEN NEW.result = 'ok' OR state = 'used' "
     "    THEN 'used' ELSE 'failed' END WHERE serial = NEW.serial;"
     "END;"},
    // The ports' live state (production_line_state.h).
    {2,
     "CREATE TABLE port_state ("
     "  station TEXT NOT NULL,"
     "  port TEXT NOT NULL,"
     "  state TEXT NOT NULL CHECK (state IN ('waiting', 'flashing', 'ok', 'failed')),"
     "  percent INTEGER NOT NULL CHECK (percent BETWEEN 0 AND 100),"
     "  cause TEXT NOT NULL,"
     "  execute_text BLOB NOT NULL,"
     "  serial INTEGER,"
     "  updated_ms INTEGER NOT NULL,"
     "  changed_ms INTEGER NOT NULL,"
     "  PRIMARY KEY (station, port));"},
    // Boards (attempt_record.h): each record's board key and whether it is
    // its board's last attempt, and the image the board got beside the
    // file's. Earlier records are each a board of their own, final, and
    // their file_sha256 was what the board got. A port's state may be
    // `stopped` (its station ended).
    {3,
     "ALTER TABLE attempts ADD COLUMN board_key TEXT NOT NULL DEFAULT '';"
     "ALTER TABLE attempts ADD COLUMN final INTEGER NOT NULL DEFAULT 1;"
     "ALTER TABLE attempts ADD COLUMN image_sha256 TEXT NOT NULL DEFAULT '';"
     "UPDATE attempts SET image_sha256 = file_sha256;"
     "CREATE INDEX attempts_by_board ON attempts (board_key);"
     "CREATE INDEX attempts_by_image ON attempts (image_sha256);"
     "CREATE INDEX attempts_by_file ON attempts (file_sha256);"
     "CREATE TABLE port_state_3 ("
     "  station TEXT NOT NULL,"
     "  port TEXT NOT NULL,"
     "  state TEXT NOT NULL CHECK (state IN ('waiting', 'flashing', 'ok', 'failed', 'stopped')),"
     "  percent INTEGER NOT NULL CHECK (percent BETWEEN 0 AND 100),"
     "  cause TEXT NOT NULL,"
     "  execute_text BLOB NOT NULL,"
     "  serial INTEGER,"
     "  updated_ms INTEGER NOT NULL,"
     "  changed_ms INTEGER NOT NULL,"
     "  PRIMARY KEY (station, port));"
     "INSERT INTO port_state_3 SELECT * FROM port_state;"
     "DROP TABLE port_state;"
     "ALTER TABLE port_state_3 RENAME TO port_state;"},
    // One number, one board: the ok records by their number, which the
    // holder's question and every ok insert ask.
    {4, "CREATE INDEX attempts_ok_by_serial ON attempts (serial) WHERE result = 'ok';"},
};

// The order here is a contract. Insert's parameters ?1 to ?22 and RecordOf's columns 0 to 21
// follow it: serial is twelfth, so it is bound as ?12 and read back as column 11. A new column
// goes at the end, and both places must change with it.
constexpr const char* kAttemptColumns =
    "record_id, station, port, stable_name, lot, operator, execute_text, file, file_sha256, "
    "size, checksum, serial, result, exit_code, message, started_ms, ended_ms, attempt, "
    "tool_version, board_key, final, image_sha256";

// One prepared statement, finalized when it goes.
class Statement {
 public:
  // SQLite compiles the text here and keeps its own copy, so callers may pass the c_str() of a
  // temporary string. A failed prepare leaves stmt_ null and Ok() false; the error stays on the
  // connection for Failure to read.
  Statement(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  // Finalizing ends the statement's hold on the transaction, so statements are kept in inner
  // scopes where a COMMIT or ROLLBACK follows. A null handle is a no-op.
  ~Statement() { sqlite3_finalize(stmt_); }
  // Two owners of one handle would finalize it twice, so copying is ruled out.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return ok_; }
  sqlite3_stmt* Get() const { return stmt_; }

  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which lets callers bind
  // temporaries such as the result of StoredText(). Parameters count from 1, while result columns
  // count from 0.
  void Text(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // An empty string binds as a blob of length zero, not as NULL, because data() is never null. The
  // NOT NULL execute_text columns therefore accept an empty text.
  void Blob(int i, const std::string& v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Int(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Null(int i) { sqlite3_bind_null(stmt_, i); }

  int Step() { return sqlite3_step(stmt_); }

  // The text is fetched before its length, because fetching may convert the value and the length
  // must be that of the converted text. SQL NULL comes back as an empty string; ask ColumnNull
  // where the two must be told apart.
  std::string ColumnText(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : "";
  }
  // SQLite returns a null pointer for a blob of length zero as well as for NULL; both become an
  // empty string.
  std::string ColumnBlob(int i) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : "";
  }
  std::int64_t ColumnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
  bool ColumnNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// One connection to the database file. Connect or Init opens it, and the other operations answer
// "not connected" until then. Methods that write keep their statements local, so none outlives its
// method and the destructor can close the connection.
class SqliteStore final : public RecordsStore {
 public:
  explicit SqliteStore(std::string path) : path_(std::move(path)) {}
  ~SqliteStore() override { sqlite3_close(db_); }

  // Opens an existing file and does not create one, so a mistyped path is reported instead of
  // leaving an empty database behind.
  StoreResult Connect() override { return Open(false); }

  // Ends both kinds of wait: the pause in Busy and the poll in WaitForProductionLineChange. The
  // flag stays set until Resume, so later waits end at once too. A write that finds the lock free
  // still goes through, since SQLite calls the busy handler only on contention.
  void Interrupt() override {
    {
      // The flag changes under the mutex the waiters check it with. Otherwise a waiter could see
      // it false, miss the notification that follows, and sleep out its whole pause.
      std::lock_guard lock(wakeMutex_);
      interrupted_.store(true);
    }
    wake_.notify_all();
  }
  void Resume() override {
    std::lock_guard lock(wakeMutex_);
    interrupted_.store(false);
  }

  // Reads the version and leaves the judgement to SchemaVerdict; it changes nothing in the file.
  // Bringing a schema up to date is Init's work.
  StoreResult CheckSchema() override {
    if (!db_) return Result(StoreProblem::kUnreachable, "not connected");
    int version = 0;
    if (StoreResult r = Version(version); !r.Ok()) return r;
    return SchemaVerdict(version);
  }

  // Creates the file if need be, brings the schema up to date and then sets the serial pool. Each
  // migration commits by itself: if the file has version 2 and migration 4 fails, 3 stays applied
  // and noted, and the next run starts at 4. It can be run again on a current file, where the loop
  // applies nothing.
  InitReport Init(const PoolSpec& pool) override {
    InitReport report;
    report.status = Open(true);
    if (!report.status.Ok()) return report;
    // The journal mode is kept in the database file, so connections opened later by Connect get it
    // without asking. It has to be set outside a transaction, hence before the migrations begin.
    Exec("PRAGMA journal_mode=WAL");
    if (StoreResult r = Exec("CREATE TABLE IF NOT EXISTS brevant_schema ("
                             "version INTEGER PRIMARY KEY, applied_ms INTEGER NOT NULL)");
        !r.Ok()) {
      report.status = r;
      return report;
    }
    if (StoreResult r = Version(report.versionBefore); !r.Ok()) {
      report.status = r;
      return report;
    }
    // A file with a higher version than this program knows is left as it is: neither the
    // migrations nor the pool touch it.
    if (report.versionBefore > kSchemaVersion) {
      report.status = SchemaVerdict(report.versionBefore);
      return report;
    }
    for (const Migration& m : kMigrations) {
      if (m.version <= report.versionBefore) continue;
      // SQLite's CREATE, ALTER and DROP are transactional, so the schema change and its note
      // either both take effect or neither does. A half-applied migration cannot be left behind
      // for the next run to trip over.
      StoreResult r = Exec("BEGIN IMMEDIATE");
      if (r.Ok()) r = Exec(m.sql);
      if (r.Ok()) {
        Statement note(db_, "INSERT INTO brevant_schema (version, applied_ms) VALUES (?1, ?2)");
        note.Int(1, m.version);
        note.Int(2, NowMs());
        // Failure is called while the statement still lives and before ROLLBACK, because it reads
        // the connection's latest error, which a later call would replace.
        if (note.Step() != SQLITE_DONE) r = Failure("note the schema version");
      }
      if (r.Ok()) r = Exec("COMMIT");
      if (!r.Ok()) {
        // Also reached when BEGIN itself failed; the ROLLBACK then has nothing to undo and its own
        // error is ignored, so the first failure is the one reported.
        Exec("ROLLBACK");
        report.status = r;
        return report;
      }
      report.done.push_back("applied migration " + std::to_string(m.version));
    }
    report.versionAfter = kSchemaVersion;
    report.status = SetPool(pool, report.done);
    return report;
  }

  // Advances the pool and notes who took the number in one transaction, so two stations cannot get
  // the same number from it and no number leaves the pool without a row in serial_numbers. The
  // number is returned only after COMMIT has succeeded.
  NumberTake TakeNumber(const std::string& station, const std::string& port) override {
    NumberTake take;
    if (!db_) {
      take.status = Result(StoreProblem::kLost, "not connected");
      return take;
    }
    if (StoreResult r = Exec("BEGIN IMMEDIATE"); !r.Ok()) {
      take.status = r;
      return take;
    }
    {
      // RETURNING sees the row after the update, so 1 is taken off to get the number handed out.
      // With next_serial 100 and last_serial 101, two calls give 100 and 101 and leave next_serial
      // at 102. The third matches no row, which arrives as SQLITE_DONE and means exhausted. A NULL
      // last_serial sets no end.
      Statement next(db_,
                     "UPDATE serial_pool SET next_serial = next_serial + 1 WHERE id = 1 AND "
                     "(last_serial IS NULL OR next_serial <= last_serial) "
                     "RETURNING next_serial - 1");
      const int step = next.Ok() ? next.Step() : SQLITE_ERROR;
      if (step == SQLITE_ROW) {
        take.number = static_cast<std::uint64_t>(next.ColumnInt(0));
      } else if (step == SQLITE_DONE) {
        take.status = Result(StoreProblem::kExhausted, ExhaustedText());
      } else {
        take.status = Failure("take a serial number");
      }
    }
    if (take.number) {
      // The serial is this table's primary key, so a number that was already noted is refused
      // here. The rollback below then takes back the pool's step as well.
      Statement note(db_,
                     "INSERT INTO serial_numbers (serial, station, port, taken_ms) "
                     "VALUES (?1, ?2, ?3, ?4)");
      note.Int(1, static_cast<std::int64_t>(*take.number));
      note.Text(2, StoredText(station));
      note.Text(3, StoredText(port));
      note.Int(4, NowMs());
      if (note.Step() != SQLITE_DONE) {
        take.status = Failure("note serial number " + std::to_string(*take.number));
        take.number.reset();
      }
    }
    if (!take.number) {
      Exec("ROLLBACK");
      return take;
    }
    // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail, so it
    // is rolled back. The number is withdrawn too, as nothing durable says it was taken.
    if (StoreResult r = Exec("COMMIT"); !r.Ok()) {
      Exec("ROLLBACK");
      take.number.reset();
      take.status = r;
    }
    return take;
  }

  // The holder query finds a row only for an ok attempt whose serial has an ok record under
  // another board key; an empty key counts as another board. A NULL serial equals nothing and so
  // finds no holder. The left join onto one constant row always gives exactly one row to insert,
  // and "WHERE true" keeps SQLite from reading ON CONFLICT as the join's condition.
  StoreResult Insert(const AttemptRecord& r) override {
    if (!db_) return Result(StoreProblem::kLost, "not connected");
    // One statement, one transaction: an ok attempt whose number another
    // board's ok attempt carries is stored as a records failure that names
    // the number and its holder (RETURNING says which was stored).
    Statement s(db_, (std::string("WITH holder AS (SELECT station, port FROM attempts WHERE "
                                  "?13 = 'ok' AND serial = ?12 AND result = 'ok' AND "
                                  "(board_key <> ?20 OR ?20 = '') LIMIT 1) "
                                  "INSERT INTO attempts (") +
                      kAttemptColumns +
                      ") SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                      "CASE WHEN h.station IS NULL THEN ?13 ELSE ?24 END, "
                      "CASE WHEN h.station IS NULL THEN ?14 ELSE ?25 END, "
                      "CASE WHEN h.station IS NULL THEN ?15 ELSE "
                      "?23 || h.station || ', port ' || h.port || ')' END, "
                      "?16, ?17, ?18, ?19, ?20, ?21, ?22 "
                      "FROM (SELECT 1) LEFT JOIN holder h WHERE true "
                      "ON CONFLICT DO NOTHING RETURNING result, message")
                         .c_str());
    if (!s.Ok()) return Failure("store the record");
    s.Text(1, r.id);
    s.Text(2, StoredText(r.station));
    s.Text(3, StoredText(r.port));
    s.Text(4, StoredText(r.stableName));
    s.Text(5, StoredText(r.lot));
    s.Text(6, StoredText(r.operatorName));
    s.Blob(7, r.executeText);
    s.Text(8, StoredText(r.file));
    s.Text(9, StoredText(r.fileSha256));
    s.Int(10, r.size);
    s.Int(11, r.checksum);
    // No serial is stored as NULL, not 0. The trigger attempts_mark_serial then leaves
    // serial_numbers alone.
    if (r.serial) {
      s.Int(12, static_cast<std::int64_t>(*r.serial));
    } else {
      s.Null(12);
    }
    s.Text(13, StoredText(r.result));
    s.Int(14, r.exitCode);
    s.Text(15, StoredText(r.message));
    s.Int(16, r.startedMs);
    s.Int(17, r.endedMs);
    s.Int(18, r.attempt);
    s.Text(19, StoredText(r.toolVersion));
    s.Text(20, StoredText(r.boardKey));
    s.Int(21, r.final ? 1 : 0);
    s.Text(22, StoredText(r.imageSha256));
    // Used only when a holder was found: the SQL appends the holder's station, port and a closing
    // parenthesis. Without a serial no holder can match, so the empty text is not stored.
    s.Text(23, r.serial ? DuplicatePrefix(*r.serial) : std::string());
    s.Text(24, ResultOf(BoardFailure::kRecords));
    s.Int(25, ExitCodeOf(BoardFailure::kRecords));
    const int step = s.Step();
    // DO NOTHING returned no row: this record_id is already in the table. A caller unsure whether
    // its first try arrived can therefore send the same record again.
    if (step == SQLITE_DONE) return {};  // stored before
    if (step != SQLITE_ROW) return Failure("store the record");
    // The stored result shows which branch the CASE took. If board B reports ok on number 7 that
    // board A holds, the row carries the records failure, the caller gets kDuplicate with the
    // stored message, and the trigger leaves number 7 as 'used'.
    if (s.ColumnText(0) == r.result) return {};
    return Result(StoreProblem::kDuplicate, s.ColumnText(1));
  }

  // An ok record with this number counts as a holder in either case. A number from the pool
  // already has its own row in serial_numbers, which would name its taker as a holder, so that
  // table is asked only when fromPool is false. No holder is a success with `holder` empty.
  StoreResult NumberHolder(std::uint64_t serial, bool fromPool,
                           std::optional<TakenNumber>& holder) override {
    holder.reset();
    if (!db_) return Result(StoreProblem::kLost, "not connected");
    Statement s(db_,
                "SELECT station, port FROM attempts WHERE serial = ?1 AND result = 'ok' "
                "UNION ALL SELECT station, port FROM serial_numbers WHERE ?2 = 0 AND serial = ?1 "
                "LIMIT 1");
    if (!s.Ok()) return Failure("ask for a serial number");
    s.Int(1, static_cast<std::int64_t>(serial));
    s.Int(2, fromPool ? 1 : 0);
    const int step = s.Step();
    if (step == SQLITE_DONE) return {};
    if (step != SQLITE_ROW) return Failure("ask for a serial number");
    holder = TakenNumber{serial, s.ColumnText(0), s.ColumnText(1), 0};
    return {};
  }

  // A filter that is not set is bound as NULL, which makes its condition true for every row. An
  // image filter matches either the file's hash or that of the image the board got. Records that
  // ended in the same millisecond come in the order of their ids. After a failure `out` may hold
  // the rows read before it.
  StoreResult Attempts(const AttemptQuery& q, std::vector<AttemptRecord>& out) override {
    out.clear();
    if (!db_) return Result(StoreProblem::kLost, "not connected");
    Statement s(db_, (std::string("SELECT ") + kAttemptColumns +
                      " FROM attempts WHERE (?1 IS NULL OR ended_ms >= ?1) AND "
                      "(?2 IS NULL OR lot = ?2) AND (?3 IS NULL OR serial = ?3) AND "
                      "(?4 IS NULL OR file_sha256 = ?4 OR image_sha256 = ?4) "
                      "ORDER BY ended_ms, id")
                         .c_str());
    if (!s.Ok()) return Failure("read the records");
    q.sinceMs ? s.Int(1, *q.sinceMs) : s.Null(1);
    q.lot ? s.Text(2, *q.lot) : s.Null(2);
    q.serial ? s.Int(3, static_cast<std::int64_t>(*q.serial)) : s.Null(3);
    q.image ? s.Text(4, *q.image) : s.Null(4);
    int step = 0;
    while ((step = s.Step()) == SQLITE_ROW) out.push_back(RecordOf(s));
    if (step != SQLITE_DONE) return Failure("read the records");
    return {};
  }

  StoreResult VoidNumbers(std::int64_t ageMs, std::vector<TakenNumber>& out) override {
    out.clear();
    if (!db_) return Result(StoreProblem::kLost, "not connected");
    Statement s(db_, production_line_sql::kVoidNumbers);
    if (!s.Ok()) return Failure("read the serial numbers");
    s.Int(1, ageMs);
    int step = 0;
    // The loop ends on any code but SQLITE_ROW, so the check after it tells the normal end from an
    // error midway, which would otherwise pass for a short list.
    while ((step = s.Step()) == SQLITE_ROW) {
      out.push_back({static_cast<std::uint64_t>(s.ColumnInt(0)), s.ColumnText(1), s.ColumnText(2),
                     s.ColumnInt(3)});
    }
    if (step != SQLITE_DONE) return Failure("read the serial numbers");
    return {};
  }

  // `changed` goes to the statement as 1 or 0 in ?8. The table's CHECK constraints refuse an
  // unknown state or a percent outside 0 to 100, and that comes back as a failure.
  StoreResult WritePortState(const PortStateRow& row, bool changed) override {
    if (!db_) return Result(StoreProblem::kLost, "not connected");
    Statement s(db_, production_line_sql::kWritePort);
    if (!s.Ok()) return Failure("write a port's state");
    s.Text(1, StoredText(row.station));
    s.Text(2, StoredText(row.port));
    s.Text(3, row.state);
    s.Int(4, row.percent);
    s.Text(5, StoredText(row.cause));
    s.Blob(6, row.executeText);
    if (row.serial) {
      s.Int(7, static_cast<std::int64_t>(*row.serial));
    } else {
      s.Null(7);
    }
    s.Int(8, changed ? 1 : 0);
    if (s.Step() != SQLITE_DONE) return Failure("write a port's state");
    return {};
  }

  StoreResult ReadProductionLine(const ProductionLineQuery& q,
                                 ProductionLineSnapshot& out) override {
    out = {};
    if (!db_) return Result(StoreProblem::kLost, "not connected");
    // One read transaction: the figures agree with each other.
    Exec("BEGIN");
    // Its statements are local to that call and so are finalized before the COMMIT or ROLLBACK. In
    // write-ahead-log mode the open read does not hold up stations that write.
    StoreResult r = ReadProductionLineNow(q, out);
    Exec(r.Ok() ? "COMMIT" : "ROLLBACK");
    return r;
  }

  // Compares a mark of the tables with the one kept from the call before, so a change between two
  // calls is reported at once by the second. Running out of time is a success with `changed`
  // false; a maxWaitMs of 0 looks once.
  StoreResult WaitForProductionLineChange(int maxWaitMs, bool& changed) override {
    changed = false;
    if (!db_) return Result(StoreProblem::kLost, "not connected");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    for (;;) {
      // Ports with changed_ms 1000 and 2000 and a highest attempt id of 7 give "2:3000/7". If the
      // second port changes at 2500 the mark becomes "2:3500/7". A write that moves only
      // updated_ms leaves it the same and wakes nobody.
      Statement s(db_,
                  "SELECT (SELECT COUNT(*) || ':' || COALESCE(SUM(changed_ms), 0) FROM port_state)"
                  " || '/' || (SELECT COALESCE(MAX(id), 0) FROM attempts)");
      if (!s.Ok() || s.Step() != SQLITE_ROW) return Failure("read the line's changes");
      std::string mark = s.ColumnText(0);
      if (mark != lineMark_) {
        // The first look has nothing to compare with: it stores the mark and goes on waiting. The
        // mark is at least "0:0/0", so an empty lineMark_ can only mean that no look was made yet.
        changed = !lineMark_.empty();
        lineMark_ = std::move(mark);
        if (changed) return {};
      }
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return {};
      // SQLite tells no other process of a change: it is asked again.
      std::unique_lock lock(wakeMutex_);
      // Sleeps for the poll interval or for what is left of the wait, whichever is shorter. The
      // predicate is checked before sleeping, so an interrupt that came earlier ends the wait here
      // too.
      if (wake_.wait_for(lock,
                         std::min<std::chrono::steady_clock::duration>(
                             left, std::chrono::milliseconds(kProductionLinePollMs)),
                         [this] { return interrupted_.load(); })) {
        return Result(StoreProblem::kInterrupted,
                      "interrupted while waiting for the line's changes");
      }
    }
  }

 private:
  static StoreResult Result(StoreProblem p, std::string message) { return {p, std::move(message)}; }

  // A row of kAttemptColumns.
  static AttemptRecord RecordOf(const Statement& s) {
    AttemptRecord r;
    r.id = s.ColumnText(0);
    r.station = s.ColumnText(1);
    r.port = s.ColumnText(2);
    r.stableName = s.ColumnText(3);
    r.lot = s.ColumnText(4);
    r.operatorName = s.ColumnText(5);
    r.executeText = s.ColumnBlob(6);
    r.file = s.ColumnText(7);
    r.fileSha256 = s.ColumnText(8);
    r.size = static_cast<std::uint32_t>(s.ColumnInt(9));
    r.checksum = static_cast<std::uint16_t>(s.ColumnInt(10));
    // Reading NULL as an integer would give 0, which would look like serial number 0.
    if (!s.ColumnNull(11)) r.serial = static_cast<std::uint64_t>(s.ColumnInt(11));
    r.result = s.ColumnText(12);
    r.exitCode = static_cast<int>(s.ColumnInt(13));
    r.message = s.ColumnText(14);
    r.startedMs = s.ColumnInt(15);
    r.endedMs = s.ColumnInt(16);
    r.attempt = static_cast<int>(s.ColumnInt(17));
    r.toolVersion = s.ColumnText(18);
    r.boardKey = s.ColumnText(19);
    r.final = s.ColumnInt(20) != 0;
    r.imageSha256 = s.ColumnText(21);
    return r;
  }

  // brevant_now_ms(): this machine's clock.
  static void NowFunction(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_int64(context, NowMs());
  }

  // Run inside ReadProductionLine's transaction. The clock is read first, because the attempts'
  // time limit is counted back from it and the caller gets the same nowMs.
  StoreResult ReadProductionLineNow(const ProductionLineQuery& q, ProductionLineSnapshot& out) {
    {
      Statement s(db_, production_line_sql::kNow);
      if (!s.Ok() || s.Step() != SQLITE_ROW) return Failure("read the store's clock");
      out.nowMs = s.ColumnInt(0);
    }
    {
      Statement s(db_, production_line_sql::kPorts);
      if (!s.Ok()) return Failure("read the ports' state");
      int step = 0;
      while ((step = s.Step()) == SQLITE_ROW) {
        PortStateRow p;
        p.station = s.ColumnText(0);
        p.port = s.ColumnText(1);
        p.state = s.ColumnText(2);
        p.percent = static_cast<int>(s.ColumnInt(3));
        p.cause = s.ColumnText(4);
        p.executeText = s.ColumnBlob(5);
        if (!s.ColumnNull(6)) p.serial = static_cast<std::uint64_t>(s.ColumnInt(6));
        p.updatedMs = s.ColumnInt(7);
        p.changedMs = s.ColumnInt(8);
        out.ports.push_back(std::move(p));
      }
      if (step != SQLITE_DONE) return Failure("read the ports' state");
    }
    // Takes recent attempts of any lot plus the named lot's attempts of any age. With nowMs
    // 1000000 and backMs 600000 the limit is 400000. An empty lot adds nothing, since ?2 <> '' is
    // then false.
    Statement s(db_, (std::string("SELECT ") + kAttemptColumns +
                      " FROM attempts WHERE ended_ms >= ?1 OR (?2 <> '' AND lot = ?2) "
                      "ORDER BY ended_ms, id")
                         .c_str());
    if (!s.Ok()) return Failure("read the line's attempts");
    s.Int(1, out.nowMs - q.backMs);
    s.Text(2, q.lot);
    int step = 0;
    while ((step = s.Step()) == SQLITE_ROW) out.attempts.push_back(RecordOf(s));
    if (step != SQLITE_DONE) return Failure("read the line's attempts");
    return {};
  }

  // Does nothing when already open, so Init may follow Connect on the same store. FULLMUTEX has
  // SQLite serialize calls on this connection.
  StoreResult Open(bool create) {
    if (db_) return {};
    const int flags =
        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails. It holds the error text, so
      // the text is copied first, and it must still be closed. db_ returns to null so that a later
      // call can try again.
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      return Result(StoreProblem::kUnreachable,
                    "cannot open the records database " + path_ + ": " + why +
                        (create ? "" : " (brevant-cli records init makes it)"));
    }
    // The handler and the SQL function belong to the connection, not to the file, so each open
    // registers them. They must be in place before statements that wait for a lock or call
    // brevant_now_ms() run.
    sqlite3_busy_handler(db_, &SqliteStore::OnBusy, this);
    sqlite3_create_function(db_, "brevant_now_ms", 0, SQLITE_UTF8, nullptr,
                            &SqliteStore::NowFunction, nullptr, nullptr);
    Exec("PRAGMA foreign_keys=ON");
    return {};
  }

  // For statements whose rows nobody needs. A busy or locked database goes to Failure, which tells
  // a timeout from an interrupt; any other error becomes kRefused with SQLite's own text.
  StoreResult Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return {};
    std::string why = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    const int code = sqlite3_errcode(db_);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Failure("begin a write");
    return Result(StoreProblem::kRefused, "the records database " + path_ + ": " + why);
  }

  // Must be called right after the failing SQLite call, since it reads the connection's latest
  // error. `what` is a phrase that fits after "cannot" and "to". Busy gives up for two reasons
  // with one SQLite code, so the interrupt flag decides between kInterrupted and kTimedOut.
  StoreResult Failure(const std::string& what) {
    const int code = sqlite3_errcode(db_);
    const bool busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
    if (busy && interrupted_.load()) {
      return Result(
          StoreProblem::kInterrupted,
          "interrupted while waiting for the records database " + path_ + " (to " + what + ")");
    }
    if (busy) {
      return Result(StoreProblem::kTimedOut,
                    "the records database " + path_ + " stayed locked by another process for " +
                        std::to_string(kBusyWaitMs / 1000) + " s (to " + what + ")");
    }
    return Result(StoreProblem::kRefused, "cannot " + what + " in the records database " + path_ +
                                              ": " + sqlite3_errmsg(db_));
  }

  // The schema's version: 0 when there is none.
  StoreResult Version(int& version) {
    version = 0;
    // Asks the catalogue first, because preparing a query on a missing table is an error. A
    // database without brevant_schema thus reads as version 0, and so does an empty
    // brevant_schema, where MAX gives NULL.
    Statement exists(
        db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'brevant_schema'");
    if (!exists.Ok()) return Failure("read the schema version");
    const int step = exists.Step();
    if (step == SQLITE_DONE) return {};
    if (step != SQLITE_ROW) return Failure("read the schema version");
    Statement s(db_, "SELECT COALESCE(MAX(version), 0) FROM brevant_schema");
    if (!s.Ok() || s.Step() != SQLITE_ROW) return Failure("read the schema version");
    version = static_cast<int>(s.ColumnInt(0));
    return {};
  }

  // PlanPool decides from the present row and the wish; this method only reads and writes. A plan
  // with an error is refused and one without a change writes nothing, though what it says still
  // goes to `done`.
  StoreResult SetPool(const PoolSpec& pool, std::vector<std::string>& done) {
    Statement now(db_, "SELECT next_serial, last_serial FROM serial_pool WHERE id = 1");
    if (!now.Ok()) return Failure("read the serial pool");
    const int step = now.Step();
    if (step != SQLITE_ROW && step != SQLITE_DONE) return Failure("read the serial pool");
    PoolState state;
    if (step == SQLITE_ROW) {
      state.exists = true;
      state.next = static_cast<std::uint64_t>(now.ColumnInt(0));
      if (!now.ColumnNull(1)) state.last = static_cast<std::uint64_t>(now.ColumnInt(1));
    }
    PoolPlan plan = PlanPool(state, pool);
    if (!plan.error.empty()) return Result(StoreProblem::kRefused, plan.error);
    if (!plan.change) {
      done.push_back(plan.said);
      return {};
    }
    // The table's CHECK allows id 1 only, so the first run inserts the row and later runs
    // overwrite it. A plan without a last number stores NULL, which TakeNumber takes as a pool
    // with no end.
    Statement set(db_,
                  "INSERT INTO serial_pool (id, next_serial, last_serial) VALUES (1, ?1, ?2) "
                  "ON CONFLICT (id) DO UPDATE SET next_serial = excluded.next_serial, "
                  "last_serial = excluded.last_serial");
    set.Int(1, static_cast<std::int64_t>(plan.next));
    plan.last ? set.Int(2, static_cast<std::int64_t>(*plan.last)) : set.Null(2);
    if (set.Step() != SQLITE_DONE) return Failure("set the serial pool");
    done.push_back(plan.said);
    return {};
  }

  // Called while TakeNumber's transaction is open, so it reads the same pool row the update just
  // refused. The text passed on is empty if the number cannot be read.
  std::string ExhaustedText() {
    Statement s(db_, "SELECT last_serial FROM serial_pool WHERE id = 1");
    std::string last;
    if (s.Ok() && s.Step() == SQLITE_ROW && !s.ColumnNull(0)) last = std::to_string(s.ColumnInt(0));
    return PoolExhaustedText(last);
  }

  // SQLite's busy handler: whether to try for the lock again (`tries`: how
  // often it was tried in this wait).
  static int OnBusy(void* self, int tries) { return static_cast<SqliteStore*>(self)->Busy(tries); }
  // Returns 1 to have SQLite try the lock again and 0 to give up, which the statement then reports
  // as SQLITE_BUSY. The limit is on time passed, not on tries.
  int Busy(int tries) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    // SQLite counts tries from 0 for each new wait, so this marks where the five seconds start.
    if (tries == 0) busySince_ = now;
    const auto left = milliseconds(kBusyWaitMs) - duration_cast<milliseconds>(now - busySince_);
    if (left.count() <= 0) return 0;
    static constexpr int kPaceMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kLast = static_cast<int>(std::size(kPaceMs)) - 1;
    // Tries past the end of the table stay at its last value: try 30 uses entry 11, 100 ms. The
    // pause is also cut to the time left, so after 4950 ms it is 50 ms and the wait does not
    // overrun.
    const milliseconds pause = std::min(milliseconds(kPaceMs[std::min(tries, kLast)]), left);
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, pause, [this] { return interrupted_.load(); });
    return interrupted_.load() ? 0 : 1;
  }

  std::string path_;
  std::string lineMark_;  // WaitForProductionLineChange: the tables' change marks last seen
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point busySince_;  // of the busy wait under way
  std::mutex wakeMutex_;
  std::condition_variable wake_;  // Interrupt ends a busy wait's pause
  // Written under wakeMutex_ for the sake of the waiters; atomic because Failure and the end of
  // Busy read it, the former without the mutex.
  std::atomic<bool> interrupted_{false};
};

}  // namespace

// Opens nothing: the store keeps the path, and a bad one shows up at Connect or Init.
std::unique_ptr<RecordsStore> MakeSqliteStore(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace brevant::records
