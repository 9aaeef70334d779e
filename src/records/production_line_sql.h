#pragma once
// The statements of the line's live state (production_line_state.h), one text for both
// engines: values are bound by number, ?1 to ?9 as SQLite writes them
// (postgres_store.cpp turns each "?" into "$"). No value is ever part of the
// text.

namespace brevant::records::production_line_sql {

// The store's clock, in milliseconds since 1970, UTC: brevant_now_ms() is
// the server's on PostgreSQL (a function of migration 3) and this
// machine's on SQLite (a function the engine gives its connection).
inline constexpr const char* kNow = "SELECT brevant_now_ms()";

// ?1 station, ?2 port, ?3 state, ?4 percent, ?5 cause, ?6 execute text,
// ?7 serial, ?8 1 when what a page shows changed (else a heartbeat). Both
// times are the store's clock: updated_ms on every write, changed_ms on a
// change and on a port's first write.
inline constexpr const char* kWritePort =
    "INSERT INTO port_state (station, port, state, percent, cause, execute_text, serial, "
    "updated_ms, changed_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, brevant_now_ms(), "
    "brevant_now_ms()) "
    "ON CONFLICT (station, port) DO UPDATE SET state = excluded.state, "
    "percent = excluded.percent, cause = excluded.cause, execute_text = excluded.execute_text, "
    "serial = excluded.serial, updated_ms = excluded.updated_ms, "
    "changed_ms = CASE WHEN ?8 = 1 THEN excluded.changed_ms ELSE port_state.changed_ms END";

inline constexpr const char* kPorts =
    "SELECT station, port, state, percent, cause, execute_text, serial, updated_ms, changed_ms "
    "FROM port_state ORDER BY station, port";

// The numbers taken more than ?1 ms ago, by the store's clock, that no
// attempt used.
inline constexpr const char* kVoidNumbers =
    "SELECT serial, station, port, taken_ms FROM serial_numbers "
    "WHERE state = 'taken' AND taken_ms < brevant_now_ms() - ?1 ORDER BY serial";

}  // namespace brevant::records::production_line_sql
