// The records store on PostgreSQL (records_store.h): one server for a line
// of stations. libpq connects with the URI as given (its TLS options
// included) and takes the password from its own sources; every message
// from libpq is scrubbed of secrets before anyone sees it.
//
// A station's rights are few, each a SECURITY DEFINER function of the
// owner's: brevant_take_serial moves the pool on and notes the number in
// one transaction; brevant_number_holder says whether another board holds
// a number; brevant_insert_attempt stores an attempt, as a records failure
// when its number is another ok board's, and a trigger then marks its
// number used or failed. The role brevant_station gets EXECUTE on these,
// and writes its ports' state; nothing else.
//
// Waits (store_waits.h): every session is bounded on the server
// (statement_timeout, lock_timeout, set right after connecting) and on this
// side: a statement is sent and its answer waited for with libpq's
// non-blocking calls, on the connection's socket and on an interruption, up
// to the work's bound; a connection is made the same way, up to its own.
// A wait that ends unanswered asks the server to cancel the statement and
// drops the connection. TCP keep-alives and a user time-out close a
// connection to a server that vanished without closing it, while no
// statement is under way. Name resolution happens before the connection's
// wait and is not bounded here.

#include <libpq-fe.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "records/production_line_sql.h"
#include "records/records_store.h"
#include "records/store_engines.h"
#include "records/store_rules.h"
#include "records/store_socket.h"
#include "records/store_waits.h"
#include "records/stored_text.h"
#include "update/board_failure.h"

namespace brevant::records {
namespace {

// One step of the schema. Init compares the version with the highest one noted in brevant_schema,
// so versions must rise along the array; the SQL may hold several statements, because it runs
// without bound values.
struct Migration {
  int version;
  const char* sql;
};

// Numbered migrations: each runs once, in one transaction with its note in
// brevant_schema. A new one is added at the end; none is ever changed.
constexpr Migration kMigrations[] = {
    {1,
     "CREATE TABLE serial_pool ("
     "  id integer PRIMARY KEY CHECK (id = 1),"
     "  next_serial bigint NOT NULL CHECK (next_serial >= 0),"
     "  last_serial bigint);"
     "CREATE TABLE serial_numbers ("
     "  serial bigint PRIMARY KEY,"
     "  station text NOT NULL,"
     "  port text NOT NULL,"
     "  taken_ms bigint NOT NULL,"
     "  state text NOT NULL DEFAULT 'taken' CHECK (state IN ('taken', 'used', 'failed')));"
     "CREATE TABLE attempts ("
     "  id bigserial PRIMARY KEY,"
     "  record_id text NOT NULL UNIQUE,"
     "  station text NOT NULL,"
     "  port text NOT NULL,"
     "  stable_name text NOT NULL,"
     "  lot text NOT NULL,"
     "  operator text NOT NULL,"
     "  execute_text bytea NOT NULL,"
     "  file text NOT NULL,"
     "  file_sha256 text NOT NULL,"
     "  size bigint NOT NULL,"
     "  checksum integer NOT NULL,"
     "  serial bigint,"
     "  result text NOT NULL,"
     "  exit_code integer NOT NULL,"
     "  message text NOT NULL,"
     "  started_ms bigint NOT NULL,"
     "  ended_ms bigint NOT NULL,"
     "  attempt integer NOT NULL,"
     "  tool_version text NOT NULL);"
     "CREATE INDEX attempts_by_end ON attempts (ended_ms);"
     "CREATE INDEX attempts_by_serial ON attempts (serial);"
     "CREATE FUNCTION brevant_take_serial(p_station text, p_port text) RETURNS bigint "
     "LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$ "
     "DECLARE n bigint; "
     "BEGIN "
     "  UPDATE serial_pool SET next_serial = next_serial + 1 WHERE id = 1 AND "
     "    (last_serial IS NULL OR next_serial <= last_serial) RETURNING next_serial - 1 INTO n; "
     "  IF n IS NULL THEN RETURN NULL; END IF; "
     "  INSERT INTO serial_numbers (serial, station, port, taken_ms) VALUES "
     "    (n, p_station, p_port, (extract(epoch FROM clock_timestamp()) * 1000)::bigint); "
     "  RETURN n; "
     "END $$;"
     "REVOKE ALL ON FUNCTION brevant_take_serial(text, text) FROM PUBLIC;"
     "CREATE FUNCTION brevant_mark_serial() RETURNS trigger "
     "LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$ "
     "BEGIN "
     "  UPDATE serial_numbers SET state = CASE WHEN NEW.result = 'ok' OR state = 'used' "
     "    THEN 'used' ELSE 'failed' END WHERE serial = NEW.serial; "
     "  RETURN NULL; "
     "END $$;"
     "REVOKE ALL ON FUNCTION brevant_mark_serial() FROM PUBLIC;"
     "CREATE TRIGGER attempts_mark_serial AFTER INSERT ON attempts FOR EACH ROW "
     "WHEN (NEW.serial IS NOT NULL) EXECUTE FUNCTION brevant_mark_serial();"},
    // The ports' live state (production_line_state.h), and the notification that wakes
    // a dashboard (LISTEN brevant_line): a new attempt, a new port, or a
    // port whose shown state changed; a heartbeat alone notifies no one.
    {2,
     "CREATE TABLE port_state ("
     "  station text NOT NULL,"
     "  port text NOT NULL,"
     "  state text NOT NULL CHECK (state IN ('waiting', 'flashing', 'ok', 'failed')),"
     "  percent integer NOT NULL CHECK (percent BETWEEN 0 AND 100),"
     "  cause text NOT NULL,"
     "  execute_text bytea NOT NULL,"
     "  serial bigint,"
     "  updated_ms bigint NOT NULL,"
     "  changed_ms bigint NOT NULL,"
     "  PRIMARY KEY (station, port));"
     "CREATE FUNCTION brevant_notify_line() RETURNS trigger LANGUAGE plpgsql AS $$ "
     "BEGIN PERFORM pg_notify('brevant_line', ''); RETURN NULL; END $$;"
     "CREATE TRIGGER port_state_added AFTER INSERT ON port_state FOR EACH ROW "
     "EXECUTE FUNCTION brevant_notify_line();"
     "CREATE TRIGGER port_state_changed AFTER UPDATE ON port_state FOR EACH ROW "
     "WHEN (NEW.changed_ms <> OLD.changed_ms) EXECUTE FUNCTION brevant_notify_line();"
     "CREATE TRIGGER attempts_added AFTER INSERT ON attempts FOR EACH STATEMENT "
     "EXECUTE FUNCTION brevant_notify_line();"},
    // Boards (attempt_record.h): each record's board key and whether it is
    // its board's last attempt, and the image the board got beside the
    // file's. Earlier records are each a board of their own, final, and
    // their file_sha256 was what the board got. A port's state may be
    // `stopped` (its station ended). The store's clock, brevant_now_ms():
    // the server's, for the times rules depend on.
    {3,
     "ALTER TABLE attempts ADD COLUMN board_key text NOT NULL DEFAULT '',"
     "  ADD COLUMN final boolean NOT NULL DEFAULT true,"
     "  ADD COLUMN image_sha256 text NOT NULL DEFAULT '';"
     "UPDATE attempts SET image_sha256 = file_sha256;"
     "CREATE INDEX attempts_by_board ON attempts (board_key);"
     "CREATE INDEX attempts_by_image ON attempts (image_sha256);"
     "CREATE INDEX attempts_by_file ON attempts (file_sha256);"
     "ALTER TABLE port_state DROP CONSTRAINT port_state_state_check;"
     "ALTER TABLE port_state ADD CONSTRAINT port_state_state_check "
     "  CHECK (state IN ('waiting', 'flashing', 'ok', 'failed', 'stopped'));"
     "CREATE FUNCTION brevant_now_ms() RETURNS bigint LANGUAGE sql VOLATILE AS "
     "  $$ SELECT (extract(epoch FROM clock_timestamp()) * 1000)::bigint $$;"},
    // One number, one board (records_store.h NumberHolder and Insert). A
    // station may not read the records, so it asks through
    // brevant_number_holder and inserts through brevant_insert_attempt, both
    // SECURITY DEFINER. The insert takes a transaction lock on the number
    // (an advisory lock keyed by the number: the line's database is its
    // own), so two stations storing one number at once are checked one
    // after the other and the second is stored as a records failure naming
    // the first. The words and the failure's name come from the caller.
    {4,
     "CREATE INDEX attempts_ok_by_serial ON attempts (serial) WHERE result = 'ok';"
     "CREATE FUNCTION brevant_number_holder(p_serial bigint, p_from_pool boolean) "
     "RETURNS TABLE (station text, port text) "
     "LANGUAGE sql STABLE SECURITY DEFINER SET search_path FROM CURRENT AS $$ "
     "  (SELECT a.station, a.port FROM attempts a WHERE a.serial = p_serial AND a.result = 'ok' "
     "   LIMIT 1) "
     "  UNION ALL "
     "  (SELECT n.station, n.port FROM serial_numbers n WHERE NOT p_from_pool AND "
     "   n.serial = p_serial) "
     "  LIMIT 1 $$;"
     "REVOKE ALL ON FUNCTION brevant_number_holder(bigint, boolean) FROM PUBLIC;"
     "CREATE FUNCTION brevant_insert_attempt(p_record_id text, p_station text, p_port text, "
     "  p_stable_name text, p_lot text, p_operator text, p_execute_text bytea, p_file text, "
     "  p_file_sha256 text, p_size bigint, p_checksum integer, p_serial bigint, p_result text, "
     "  p_exit_code integer, p_message text, p_started_ms bigint, p_ended_ms bigint, "
     "  p_attempt integer, p_tool_version text, p_board_key text, p_final boolean, "
     "  p_image_sha256 text, p_held_prefix text, p_held_result text, p_held_exit_code integer) "
     "RETURNS TABLE (stored_result text, stored_message text) "
     "LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$ "
     "DECLARE h record; "
     "BEGIN "
     "  IF p_result = 'ok' AND p_serial IS NOT NULL THEN "
     "    PERFORM pg_advisory_xact_lock(p_serial); "
     "    SELECT a.station, a.port INTO h FROM attempts a WHERE a.serial = p_serial AND "
     "      a.result = 'ok' AND (a.board_key <> p_board_key OR p_board_key = '') LIMIT 1; "
     "    IF FOUND THEN "
     "      p_result := p_held_result; "
     "      p_exit_code := p_held_exit_code; "
     "      p_message := p_held_prefix || h.station || ', port ' || h.port || ')'; "
     "    END IF; "
     "  END IF; "
     "  RETURN QUERY INSERT INTO attempts (record_id, station, port, stable_name, lot, "
     "    operator, execute_text, file, file_sha256, size, checksum, serial, result, "
     "    exit_code, message, started_ms, ended_ms, attempt, tool_version, board_key, final, "
     "    image_sha256) VALUES (p_record_id, p_station, p_port, p_stable_name, p_lot, "
     "    p_operator, p_execute_text, p_file, p_file_sha256, p_size, p_checksum, p_serial, "
     "    p_result, p_exit_code, p_message, p_started_ms, p_ended_ms, p_attempt, "
     "    p_tool_version, p_board_key, p_final, p_image_sha256) "
     "    ON CONFLICT DO NOTHING RETURNING attempts.result, attempts.message; "
     "END $$;"
     "REVOKE ALL ON FUNCTION brevant_insert_attempt FROM PUBLIC;"},
};

// What the role brevant_station may do, granted again by every init (when
// the role exists): read the schema's version, insert attempts and ask
// whether a number is held (through the owner's functions: the insert
// that schema 3 granted directly is taken back), take numbers.
constexpr const char* kStationGrants =
    "GRANT SELECT ON brevant_schema TO brevant_station;"
    "REVOKE INSERT ON attempts FROM brevant_station;"
    "REVOKE USAGE ON SEQUENCE attempts_id_seq FROM brevant_station;"
    "GRANT EXECUTE ON FUNCTION brevant_insert_attempt TO brevant_station;"
    "GRANT EXECUTE ON FUNCTION brevant_number_holder(bigint, boolean) TO brevant_station;"
    "GRANT EXECUTE ON FUNCTION brevant_take_serial(text, text) TO brevant_station;"
    "GRANT SELECT, INSERT, UPDATE ON port_state TO brevant_station;";

// The server's codes for a statement ended by lock_timeout and by
// statement_timeout.
constexpr const char* kLockNotAvailable = "55P03";
constexpr const char* kQueryCanceled = "57014";

using Deadline = std::chrono::steady_clock::time_point;

std::string SecondsText(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

constexpr const char* kAttemptColumns =
    "record_id, station, port, stable_name, lot, operator, execute_text, file, file_sha256, "
    "size, checksum, serial, result, exit_code, message, started_ms, ended_ms, attempt, "
    "tool_version, board_key, final, image_sha256";

// A result, cleared when it goes.
class Result {
 public:
  // Takes ownership of the result. A null pointer is accepted: Exec gives one when there is no
  // connection, and libpq when it cannot build a result.
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* Get() const { return r_; }
  ExecStatusType Status() const { return r_ ? PQresultStatus(r_) : PGRES_FATAL_ERROR; }
  // A statement without rows ends as COMMAND_OK and a query as TUPLES_OK, even with zero rows, so
  // a caller that needs a row must check Rows() as well.
  bool Ok() const { return Status() == PGRES_COMMAND_OK || Status() == PGRES_TUPLES_OK; }
  int Rows() const { return PQntuples(r_); }
  bool Null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  std::string Text(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col),
                       static_cast<std::size_t>(PQgetlength(r_, row, col)));
  }
  // Results come as text, so the number is parsed from decimal digits. An SQL NULL arrives as an
  // empty string and reads as 0; where NULL differs from 0, ask Null() first.
  std::int64_t Int(int row, int col) const {
    return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10);
  }
  std::string Bytes(int row, int col) const {
    std::size_t n = 0;
    // The server sends bytea as escaped text, for example \x4142 for the two bytes "AB". libpq
    // allocates the decoded copy, so it is copied into a string with its explicit length (zero
    // bytes survive) and then freed with PQfreemem.
    unsigned char* raw =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, col)), &n);
    std::string bytes = raw ? std::string(reinterpret_cast<const char*>(raw), n) : std::string();
    PQfreemem(raw);
    return bytes;
  }

 private:
  PGresult* r_;
};

// The values of one statement, each bound by position ($1, $2, ...); a
// binary value (bytea) is sent as its bytes.
class Params {
 public:
  Params& Text(std::string v) { return Add(std::move(v), false, false); }
  Params& Binary(std::string v) { return Add(std::move(v), true, false); }
  Params& Int(std::int64_t v) { return Add(std::to_string(v), false, false); }
  Params& Null() { return Add({}, false, true); }

  int Count() const { return static_cast<int>(values_.size()); }
  // The pointers are built afresh at each call, because adding a value can move the strings they
  // point into. They stay valid only until the next value is added or the Params goes.
  const char* const* Values() {
    pointers_.clear();
    for (std::size_t i = 0; i < values_.size(); ++i) {
      // A null pointer is how libpq is told of an SQL NULL; this keeps Null() apart from Text(""),
      // which sends an empty string.
      pointers_.push_back(nulls_[i] ? nullptr : values_[i].data());
    }
    return pointers_.data();
  }
  const int* Lengths() const { return lengths_.data(); }
  const int* Formats() const { return formats_.data(); }

 private:
  // The four vectors grow together, so index i describes the parameter $i+1 in each of them. libpq
  // uses the length only for binary values (format 1); a text value is read up to its terminating
  // zero. Returning *this lets calls be chained in the order of the placeholders.
  Params& Add(std::string v, bool binary, bool null) {
    lengths_.push_back(static_cast<int>(v.size()));
    formats_.push_back(binary ? 1 : 0);
    nulls_.push_back(null);
    values_.push_back(std::move(v));
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  std::vector<bool> nulls_;
  std::vector<const char*> pointers_;
};

// A libpq built without TLS (Windows': Debian builds no OpenSSL for it)
// cannot keep a URI's demand for an encrypted link (sslmode require,
// verify-ca or verify-full, in the URI or in PGSSLMODE): such a store is
// refused before any connection, saying why. Empty when it is not.
std::string UnencryptedRefusal(const std::string& uri) {
  if (PQsslAttribute(nullptr, "library") != nullptr) return {};
  std::string mode;
  char* error = nullptr;
  if (PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error)) {
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val == nullptr) continue;
      if (std::strcmp(o->keyword, "sslmode") == 0) mode = o->val;
      if (std::strcmp(o->keyword, "requiressl") == 0 && mode.empty() &&
          std::strcmp(o->val, "1") == 0) {
        mode = "require";
      }
    }
    PQconninfoFree(options);
  }
  PQfreemem(error);
  if (mode.empty()) {
    if (const char* env = std::getenv("PGSSLMODE")) mode = env;
  }
  if (mode != "require" && mode != "verify-ca" && mode != "verify-full") return {};
  return "the records store's URL asks for sslmode=" + mode +
         ", but this build's libpq has no TLS (none is built for Windows): its link to the "
         "server cannot be encrypted; use sslmode=prefer or disable on a network the line "
         "trusts, or a Linux station";
}

class PostgresStore final : public RecordsStore {
 public:
  explicit PostgresStore(std::string uri) : uri_(std::move(uri)) {}
  ~PostgresStore() override { PQfinish(conn_); }

  StoreResult Connect() override {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return {};
    if (std::string why = UnencryptedRefusal(uri_); !why.empty()) {
      return {StoreProblem::kUnavailable, why};
    }
    PQfinish(conn_);
    conn_ = nullptr;
    listening_ = false;
    if (interrupted_.load()) {
      return {StoreProblem::kInterrupted, "interrupted while connecting to the records store"};
    }
    // Later keywords win: the URI's own settings (expanded from dbname) come
    // after the program's defaults.
    const std::string connectSeconds = std::to_string(kConnectWaitMs / 1000);
    const char* keys[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                          "application_name",    "dbname",           nullptr};
    const char* values[] = {connectSeconds.c_str(), "1",    "5", "2", "3", "10000", "brevant",
                            uri_.c_str(),           nullptr};
    conn_ = PQconnectStartParams(keys, values, 1);
    if (!conn_)
      return {StoreProblem::kUnreachable, "cannot reach the records store: out of memory"};
    const int waitMs = ConnectWaitMs();
    const Deadline until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // As libpq asks: the first turn as if it wanted to write.
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    while (PQstatus(conn_) != CONNECTION_BAD && polled != PGRES_POLLING_OK &&
           polled != PGRES_POLLING_FAILED) {
      const SocketWait w = WaitForSocket(
          polled == PGRES_POLLING_READING ? SocketReady::kRead : SocketReady::kWrite, until);
      if (w == SocketWait::kTimedOut || w == SocketWait::kInterrupted) {
        PQfinish(conn_);
        conn_ = nullptr;
        if (w == SocketWait::kInterrupted) {
          return {StoreProblem::kInterrupted, "interrupted while connecting to the records store"};
        }
        return {StoreProblem::kUnreachable,
                "cannot reach the records store: no connection within " + SecondsText(waitMs)};
      }
      polled = PQconnectPoll(conn_);
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = Scrub(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      return {StoreProblem::kUnreachable, "cannot reach the records store: " + why};
    }
    PQsetnonblocking(conn_, 1);
    // The line's bounds from the start: a station's work never changes them.
    waits_ = &kProductionLineWaits;
    const std::string set = "SET client_min_messages = warning; SET statement_timeout = " +
                            std::to_string(kProductionLineWaits.statementMs) +
                            "; SET lock_timeout = " + std::to_string(kProductionLineWaits.lockMs);
    if (StoreResult r = Exec(set.c_str(), "set the session's time-outs"); !r.Ok()) {
      if (r.problem == StoreProblem::kTimedOut || r.problem == StoreProblem::kLost) {
        r.problem = StoreProblem::kUnreachable;
      }
      PQfinish(conn_);
      conn_ = nullptr;
      return r;
    }
    return {};
  }

  void Interrupt() override {
    interrupted_.store(true);
    socket_.Wake();
  }

  void Resume() override {
    socket_.Clear();
    interrupted_.store(false);
  }

  StoreResult CheckSchema() override {
    int version = 0;
    if (StoreResult r = Use(kProductionLineWaits); !r.Ok()) return r;
    if (StoreResult r = Version(version); !r.Ok()) return r;
    return SchemaVerdict(version);
  }

  InitReport Init(const PoolSpec& pool) override {
    InitReport report;
    report.status = Connect();
    if (report.status.Ok()) report.status = Use(kOwnerWaits);
    if (!report.status.Ok()) return report;
    if (StoreResult r = Exec("CREATE TABLE IF NOT EXISTS brevant_schema ("
                             "version integer PRIMARY KEY, applied_ms bigint NOT NULL)");
        !r.Ok()) {
      report.status = r;
      return report;
    }
    // One init at a time: a second waits for the first's migrations.
    if (StoreResult r = Exec("BEGIN"); !r.Ok()) {
      report.status = r;
      return report;
    }
    report.status = Exec("LOCK TABLE brevant_schema IN EXCLUSIVE MODE");
    if (report.status.Ok()) report.status = Version(report.versionBefore);
    if (report.status.Ok() && report.versionBefore > kSchemaVersion) {
      report.status = SchemaVerdict(report.versionBefore);
    }
    for (const Migration& m : kMigrations) {
      if (!report.status.Ok()) break;
      if (m.version <= report.versionBefore) continue;
      report.status = Exec(m.sql);
      if (!report.status.Ok()) break;
      report.status = Run("INSERT INTO brevant_schema (version, applied_ms) VALUES ($1, $2)",
                          Params().Int(m.version).Int(NowMs()));
      if (report.status.Ok())
        report.done.push_back("applied migration " + std::to_string(m.version));
    }
    if (report.status.Ok()) report.status = SetPool(pool, report.done);
    if (report.status.Ok()) report.status = GrantStation(report.done);
    if (report.status.Ok()) report.status = Exec("COMMIT");
    if (!report.status.Ok()) {
      Exec("ROLLBACK");
      report.done.clear();
      return report;
    }
    report.versionAfter = kSchemaVersion;
    return report;
  }

  NumberTake TakeNumber(const std::string& station, const std::string& port) override {
    NumberTake take;
    if (take.status = Use(kProductionLineWaits); !take.status.Ok()) return take;
    Params p;
    p.Text(StoredText(station)).Text(StoredText(port));
    Result r(Exec("SELECT brevant_take_serial($1, $2)", p));
    if (!r.Ok() || r.Rows() != 1) {
      take.status = Failure("take a serial number", r);
      return take;
    }
    if (r.Null(0, 0)) {
      Result last(Exec("SELECT last_serial FROM serial_pool WHERE id = 1", Params()));
      // A station may not read the pool: the message then names no number.
      const std::string n =
          last.Ok() && last.Rows() == 1 && !last.Null(0, 0) ? last.Text(0, 0) : "";
      take.status = {StoreProblem::kExhausted, PoolExhaustedText(n)};
      return take;
    }
    take.number = static_cast<std::uint64_t>(r.Int(0, 0));
    return take;
  }

  StoreResult Insert(const AttemptRecord& rec) override {
    if (StoreResult r = Use(kProductionLineWaits); !r.Ok()) return r;
    Params p;
    p.Text(rec.id)
        .Text(StoredText(rec.station))
        .Text(StoredText(rec.port))
        .Text(StoredText(rec.stableName))
        .Text(StoredText(rec.lot))
        .Text(StoredText(rec.operatorName))
        .Binary(rec.executeText)
        .Text(StoredText(rec.file))
        .Text(StoredText(rec.fileSha256))
        .Int(rec.size)
        .Int(rec.checksum);
    if (rec.serial) {
      p.Int(static_cast<std::int64_t>(*rec.serial));
    } else {
      p.Null();
    }
    p.Text(StoredText(rec.result))
        .Int(rec.exitCode)
        .Text(StoredText(rec.message))
        .Int(rec.startedMs)
        .Int(rec.endedMs)
        .Int(rec.attempt)
        .Text(StoredText(rec.toolVersion))
        .Text(StoredText(rec.boardKey))
        .Text(rec.final ? "true" : "false")
        .Text(StoredText(rec.imageSha256))
        .Text(rec.serial ? DuplicatePrefix(*rec.serial) : std::string())
        .Text(ResultOf(BoardFailure::kRecords))
        .Int(ExitCodeOf(BoardFailure::kRecords));
    // No row: stored before. A row whose result is not the record's: its
    // number is another board's (migration 4).
    Result r(
        Exec("SELECT stored_result, stored_message FROM brevant_insert_attempt($1, $2, $3, "
             "$4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, "
             "$20, $21, $22, $23, $24, $25)",
             p));
    if (!r.Ok()) return Failure("store the record", r);
    if (r.Rows() == 0 || r.Text(0, 0) == rec.result) return {};
    return {StoreProblem::kDuplicate, r.Text(0, 1)};
  }

  StoreResult NumberHolder(std::uint64_t serial, bool fromPool,
                           std::optional<TakenNumber>& holder) override {
    holder.reset();
    if (StoreResult r = Use(kProductionLineWaits); !r.Ok()) return r;
    Params p;
    p.Int(static_cast<std::int64_t>(serial)).Text(fromPool ? "true" : "false");
    Result r(Exec("SELECT station, port FROM brevant_number_holder($1, $2)", p));
    if (!r.Ok()) return Failure("ask for a serial number", r);
    if (r.Rows() > 0) holder = TakenNumber{serial, r.Text(0, 0), r.Text(0, 1), 0};
    return {};
  }

  StoreResult Attempts(const AttemptQuery& q, std::vector<AttemptRecord>& out) override {
    out.clear();
    if (StoreResult r = Use(kOwnerWaits); !r.Ok()) return r;
    Params p;
    q.sinceMs ? p.Int(*q.sinceMs) : p.Null();
    q.lot ? p.Text(StoredText(*q.lot)) : p.Null();
    q.serial ? p.Int(static_cast<std::int64_t>(*q.serial)) : p.Null();
    q.image ? p.Text(*q.image) : p.Null();
    Result r(Exec(std::string("SELECT ") + kAttemptColumns +
                      " FROM attempts WHERE ($1::bigint IS NULL OR ended_ms >= $1::bigint) AND "
                      "($2::text IS NULL OR lot = $2::text) AND "
                      "($3::bigint IS NULL OR serial = $3::bigint) AND "
                      "($4::text IS NULL OR file_sha256 = $4::text OR image_sha256 = $4::text) "
                      "ORDER BY ended_ms, id",
                  p));
    if (!r.Ok()) return Failure("read the records", r);
    for (int i = 0; i < r.Rows(); ++i) out.push_back(RecordOf(r, i));
    return {};
  }

  // Row i of kAttemptColumns.
  static AttemptRecord RecordOf(const Result& r, int i) {
    AttemptRecord a;
    a.id = r.Text(i, 0);
    a.station = r.Text(i, 1);
    a.port = r.Text(i, 2);
    a.stableName = r.Text(i, 3);
    a.lot = r.Text(i, 4);
    a.operatorName = r.Text(i, 5);
    a.executeText = r.Bytes(i, 6);
    a.file = r.Text(i, 7);
    a.fileSha256 = r.Text(i, 8);
    a.size = static_cast<std::uint32_t>(r.Int(i, 9));
    a.checksum = static_cast<std::uint16_t>(r.Int(i, 10));
    if (!r.Null(i, 11)) a.serial = static_cast<std::uint64_t>(r.Int(i, 11));
    a.result = r.Text(i, 12);
    a.exitCode = static_cast<int>(r.Int(i, 13));
    a.message = r.Text(i, 14);
    a.startedMs = r.Int(i, 15);
    a.endedMs = r.Int(i, 16);
    a.attempt = static_cast<int>(r.Int(i, 17));
    a.toolVersion = r.Text(i, 18);
    a.boardKey = r.Text(i, 19);
    a.final = r.Text(i, 20) == "t";
    a.imageSha256 = r.Text(i, 21);
    return a;
  }

  StoreResult VoidNumbers(std::int64_t ageMs, std::vector<TakenNumber>& out) override {
    out.clear();
    if (StoreResult r = Use(kOwnerWaits); !r.Ok()) return r;
    Result r(Exec(Dollars(production_line_sql::kVoidNumbers), Params().Int(ageMs)));
    if (!r.Ok()) return Failure("read the serial numbers", r);
    for (int i = 0; i < r.Rows(); ++i) {
      out.push_back(
          {static_cast<std::uint64_t>(r.Int(i, 0)), r.Text(i, 1), r.Text(i, 2), r.Int(i, 3)});
    }
    return {};
  }

 private:
  // libpq's messages end in a newline and may span several lines; this makes one line of them, so
  // "a\nb\n" becomes "a b".
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    return text;
  }

  PGresult* Exec(const std::string& sql, Params& p) {
    ended_ = StoreProblem::kNone;
    if (!conn_) return nullptr;
    // Text results; bytea comes back escaped and is unescaped by Result.
    if (PQsendQueryParams(conn_, sql.c_str(), p.Count(), nullptr, p.Values(), p.Lengths(),
                          p.Formats(), 0) == 0) {
      return nullptr;
    }
    return Answer();
  }
  PGresult* Exec(const std::string& sql, Params&& p) { return Exec(sql, p); }

  // A statement without values (schema text of this program's own).
  StoreResult Exec(const char* sql, const char* what = "change the schema") {
    ended_ = StoreProblem::kNone;
    if (!conn_) return {StoreProblem::kLost, "the connection to the records store was lost"};
    Result r(PQsendQuery(conn_, sql) != 0 ? Answer() : nullptr);
    if (!r.Ok()) return Failure(what, r);
    return {};
  }

  StoreResult Run(const std::string& sql, Params& p, const char* what = "write to the store") {
    Result r(Exec(sql, p));
    if (!r.Ok()) return Failure(what, r);
    return {};
  }
  StoreResult Run(const std::string& sql, Params&& p, const char* what = "write to the store") {
    return Run(sql, p, what);
  }

  // --- the waits ---
  enum class SocketWait { kReady, kTimedOut, kInterrupted, kFailed };

  // Until the connection's socket is ready for `events`, `until` passes or
  // an interruption comes.
  SocketWait WaitForSocket(SocketReady ready, Deadline until) {
    for (;;) {
      if (interrupted_.load()) return SocketWait::kInterrupted;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return SocketWait::kTimedOut;
      const SocketWaitEnd end =
          socket_.Wait(PQsocket(conn_), ready,
                       static_cast<int>(std::min<long long>(left.count(), 24LL * 3600 * 1000)));
      if (end == SocketWaitEnd::kFailed) return SocketWait::kFailed;
      if (end == SocketWaitEnd::kReady) return SocketWait::kReady;
    }
  }

  // The wait for `events` on the socket; false when it ended (ended_ says
  // why, and the connection is dropped) or failed.
  bool Waited(SocketReady ready, Deadline until) {
    switch (WaitForSocket(ready, until)) {
      case SocketWait::kReady:
        return true;
      case SocketWait::kTimedOut:
        ended_ = StoreProblem::kTimedOut;
        Abandon();
        return false;
      case SocketWait::kInterrupted:
        ended_ = StoreProblem::kInterrupted;
        Abandon();
        return false;
      case SocketWait::kFailed:
        break;
    }
    return false;
  }

  // The answer to what was just sent, within the session's bound: its
  // results, the first failure kept (a text of several statements stops at
  // its first failure). None when the wait ended or the connection broke.
  PGresult* Answer() {
    const Deadline until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waits_->answerMs);
    for (;;) {
      const int flushed = PQflush(conn_);
      if (flushed == 0) break;
      if (flushed < 0 || !Waited(SocketReady::kReadWrite, until)) return nullptr;
      if (PQconsumeInput(conn_) == 0) return nullptr;
    }
    PGresult* kept = nullptr;
    for (;;) {
      while (PQisBusy(conn_) != 0) {
        if (!Waited(SocketReady::kRead, until) || PQconsumeInput(conn_) == 0) {
          PQclear(kept);
          return nullptr;
        }
      }
      PGresult* r = PQgetResult(conn_);
      if (r == nullptr) return kept;
      const bool keptFailed = kept != nullptr && PQresultStatus(kept) != PGRES_COMMAND_OK &&
                              PQresultStatus(kept) != PGRES_TUPLES_OK;
      if (keptFailed) {
        PQclear(r);
      } else {
        PQclear(kept);
        kept = r;
      }
    }
  }

  // A statement whose answer did not come in time, or whose wait was
  // interrupted: the server is asked to cancel it, and the connection is
  // dropped (the next call makes a new one). The cancel goes from a thread
  // of its own, which nobody waits for: libpq's cancel waits until the
  // server closes the cancel's connection, which a stopped server never
  // does; the thread ends when the server does, or with the process.
  void Abandon() {
    if (PGcancel* cancel = PQgetCancel(conn_)) {
      std::thread([cancel] {
        char why[256];
        PQcancel(cancel, why, sizeof why);
        PQfreeCancel(cancel);
      }).detach();
    }
    PQfinish(conn_);
    conn_ = nullptr;
    listening_ = false;
  }

  // The session's bounds for the work at hand (store_waits.h): set on the
  // server when they change, which a station's work never does.
  StoreResult Use(const StoreWaits& waits) {
    if (!conn_) return {StoreProblem::kLost, "the connection to the records store was lost"};
    if (waits_ == &waits) return {};
    const std::string set = "SET statement_timeout = " + std::to_string(waits.statementMs) +
                            "; SET lock_timeout = " + std::to_string(waits.lockMs);
    waits_ = &waits;
    StoreResult r = Exec(set.c_str(), "set the session's time-outs");
    if (!r.Ok() && conn_) {
      // The session's bounds are not known: the next call connects again.
      PQfinish(conn_);
      conn_ = nullptr;
    }
    return r;
  }

  std::string Scrub(const char* text) const { return Trimmed(ScrubSecrets(text, uri_)); }

  // Why the last statement failed: no answer in time, an interruption, a
  // lost connection, a server time-out (a lock held elsewhere, a statement
  // too long), or the server's refusal.
  StoreResult Failure(const std::string& what, const Result& r) {
    if (ended_ == StoreProblem::kTimedOut) {
      return {StoreProblem::kTimedOut, "the records store did not answer within " +
                                           SecondsText(waits_->answerMs) + " (to " + what + ")"};
    }
    if (ended_ == StoreProblem::kInterrupted) {
      return {StoreProblem::kInterrupted,
              "interrupted while waiting for the records store (to " + what + ")"};
    }
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = conn_ ? Scrub(PQerrorMessage(conn_)) : "";
      PQfinish(conn_);
      conn_ = nullptr;
      return {StoreProblem::kLost,
              "the connection to the records store was lost" + (why.empty() ? "" : ": " + why)};
    }
    const char* state = r.Get() ? PQresultErrorField(r.Get(), PG_DIAG_SQLSTATE) : nullptr;
    if (state &&
        (std::strcmp(state, kLockNotAvailable) == 0 || std::strcmp(state, kQueryCanceled) == 0)) {
      const char* primary = PQresultErrorField(r.Get(), PG_DIAG_MESSAGE_PRIMARY);
      const bool lock = std::strcmp(state, kLockNotAvailable) == 0;
      return {StoreProblem::kTimedOut,
              "cannot " + what + " in the records store within " +
                  SecondsText(lock ? waits_->lockMs : waits_->statementMs) +
                  (lock ? ": another session holds what it needs" : "") + " (" +
                  Scrub(primary ? primary : "") + ")"};
    }
    return {StoreProblem::kRefused,
            "cannot " + what + " in the records store: " +
                Scrub(r.Get() ? PQresultErrorMessage(r.Get()) : PQerrorMessage(conn_))};
  }

  StoreResult Version(int& version) {
    version = 0;
    Result exists(Exec("SELECT to_regclass('brevant_schema') IS NOT NULL", Params()));
    if (!exists.Ok() || exists.Rows() != 1) return Failure("read the schema version", exists);
    if (exists.Text(0, 0) != "t") return {};
    Result r(Exec("SELECT COALESCE(MAX(version), 0) FROM brevant_schema", Params()));
    if (!r.Ok() || r.Rows() != 1) return Failure("read the schema version", r);
    version = static_cast<int>(r.Int(0, 0));
    return {};
  }

  StoreResult SetPool(const PoolSpec& pool, std::vector<std::string>& done) {
    Result now(
        Exec("SELECT next_serial, last_serial FROM serial_pool WHERE id = 1 FOR UPDATE", Params()));
    if (!now.Ok()) return Failure("read the serial pool", now);
    PoolState state;
    if (now.Rows() == 1) {
      state.exists = true;
      state.next = static_cast<std::uint64_t>(now.Int(0, 0));
      if (!now.Null(0, 1)) state.last = static_cast<std::uint64_t>(now.Int(0, 1));
    }
    const PoolPlan plan = PlanPool(state, pool);
    if (!plan.error.empty()) return {StoreProblem::kRefused, plan.error};
    if (plan.change) {
      Params p;
      p.Int(static_cast<std::int64_t>(plan.next));
      plan.last ? p.Int(static_cast<std::int64_t>(*plan.last)) : p.Null();
      if (StoreResult r = Run("INSERT INTO serial_pool (id, next_serial, last_serial) "
                              "VALUES (1, $1, $2) ON CONFLICT (id) DO UPDATE SET "
                              "next_serial = EXCLUDED.next_serial, "
                              "last_serial = EXCLUDED.last_serial",
                              p, "set the serial pool");
          !r.Ok()) {
        return r;
      }
    }
    done.push_back(plan.said);
    return {};
  }

  StoreResult GrantStation(std::vector<std::string>& done) {
    Result role(Exec("SELECT 1 FROM pg_roles WHERE rolname = 'brevant_station'", Params()));
    if (!role.Ok()) return Failure("look for the role brevant_station", role);
    if (role.Rows() == 0) {
      done.push_back(
          "no role brevant_station: stations connect as the owner until it is made (README: "
          "\"A line of stations\"), then run init again");
      return {};
    }
    if (StoreResult r = Exec(kStationGrants); !r.Ok()) return r;
    done.push_back(
        "granted brevant_station its rights: insert records, take numbers, write its ports' "
        "state");
    return {};
  }

 public:
  StoreResult WritePortState(const PortStateRow& row, bool changed) override {
    if (StoreResult r = Use(kProductionLineWaits); !r.Ok()) return r;
    Params p;
    p.Text(StoredText(row.station)).Text(StoredText(row.port)).Text(row.state).Int(row.percent);
    p.Text(StoredText(row.cause)).Binary(row.executeText);
    row.serial ? p.Int(static_cast<std::int64_t>(*row.serial)) : p.Null();
    p.Int(changed ? 1 : 0);
    return Run(Dollars(production_line_sql::kWritePort).c_str(), p, "write a port's state");
  }

  StoreResult ReadProductionLine(const ProductionLineQuery& q,
                                 ProductionLineSnapshot& out) override {
    out = {};
    if (StoreResult r = Use(kOwnerWaits); !r.Ok()) return r;
    // One snapshot: the figures agree with each other.
    if (StoreResult r = Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !r.Ok()) return r;
    StoreResult r = ReadProductionLineNow(q, out);
    if (r.Ok()) {
      r = Exec("COMMIT");
    } else if (conn_) {
      Exec("ROLLBACK");
    }
    return r;
  }

  StoreResult WaitForProductionLineChange(int maxWaitMs, bool& changed) override {
    changed = false;
    if (!conn_) return {StoreProblem::kLost, "the connection to the records store was lost"};
    if (!listening_) {
      if (StoreResult r = Exec("LISTEN brevant_line"); !r.Ok()) return r;
      listening_ = true;
      return {};
    }
    const Deadline until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    for (;;) {
      if (PQconsumeInput(conn_) == 0)
        return Failure("wait for the line's changes", Result(nullptr));
      while (PGnotify* n = PQnotifies(conn_)) {
        changed = true;
        PQfreemem(n);
      }
      if (changed) return {};
      // The server tells: the wait is on the connection's socket.
      switch (WaitForSocket(SocketReady::kRead, until)) {
        case SocketWait::kReady:
          break;
        case SocketWait::kTimedOut:
          return {};
        case SocketWait::kInterrupted:
          return {StoreProblem::kInterrupted, "interrupted while waiting for the line's changes"};
        case SocketWait::kFailed:
          return Failure("wait for the line's changes", Result(nullptr));
      }
    }
  }

 private:
  // A statement of production_line_sql.h with its "?N" written "$N".
  static std::string Dollars(const char* sql) {
    std::string text(sql);
    // Replaces every question mark, so a statement passed here cannot contain one for another
    // purpose, such as in a quoted text.
    for (char& c : text) {
      if (c == '?') c = '$';
    }
    return text;
  }

  StoreResult ReadProductionLineNow(const ProductionLineQuery& q, ProductionLineSnapshot& out) {
    {
      Result r(Exec(Dollars(production_line_sql::kNow), Params()));
      if (!r.Ok() || r.Rows() != 1) return Failure("read the store's clock", r);
      out.nowMs = r.Int(0, 0);
    }
    {
      Result r(Exec(Dollars(production_line_sql::kPorts), Params()));
      if (!r.Ok()) return Failure("read the ports' state", r);
      for (int i = 0; i < r.Rows(); ++i) {
        PortStateRow p;
        p.station = r.Text(i, 0);
        p.port = r.Text(i, 1);
        p.state = r.Text(i, 2);
        p.percent = static_cast<int>(r.Int(i, 3));
        p.cause = r.Text(i, 4);
        p.executeText = r.Bytes(i, 5);
        if (!r.Null(i, 6)) p.serial = static_cast<std::uint64_t>(r.Int(i, 6));
        p.updatedMs = r.Int(i, 7);
        p.changedMs = r.Int(i, 8);
        out.ports.push_back(std::move(p));
      }
    }
    {
      Result r(Exec(std::string("SELECT ") + kAttemptColumns +
                        " FROM attempts WHERE ended_ms >= $1 OR ($2 <> '' AND lot = $2) "
                        "ORDER BY ended_ms, id",
                    Params().Int(out.nowMs - q.backMs).Text(StoredText(q.lot))));
      if (!r.Ok()) return Failure("read the line's attempts", r);
      for (int i = 0; i < r.Rows(); ++i) out.attempts.push_back(RecordOf(r, i));
    }
    return {};
  }

  // The URI's connect_timeout when it gives one (libpq's rule: at least
  // 2 s), else kConnectWaitMs: libpq leaves the wait of a connection made
  // step by step to its caller.
  int ConnectWaitMs() const {
    int seconds = 0;
    if (PQconninfoOption* options = PQconninfo(conn_)) {
      for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val) seconds = std::atoi(o->val);
      }
      PQconninfoFree(options);
    }
    return seconds > 0 ? std::max(seconds, 2) * 1000 : kConnectWaitMs;
  }

  bool listening_ = false;  // LISTEN brevant_line was sent on this connection
  std::string uri_;
  PGconn* conn_ = nullptr;
  // The session's bounds (store_waits.h), as set on the server.
  const StoreWaits* waits_ = &kProductionLineWaits;
  // Why the last statement has no answer: kTimedOut or kInterrupted (its
  // wait ended), else kNone.
  StoreProblem ended_ = StoreProblem::kNone;
  // Interrupt: set, and the socket's wait woken, which ends it at once.
  std::atomic<bool> interrupted_{false};
  StoreSocket socket_;
};

}  // namespace

// Only keeps the URI; nothing is contacted until Connect is called, so a wrong address shows there
// and not here.
std::unique_ptr<RecordsStore> MakePostgresStore(const std::string& uri) {
  return std::make_unique<PostgresStore>(uri);
}

}  // namespace brevant::records
