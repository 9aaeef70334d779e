#pragma once
// The statements of the line's live state (line_state.h), one text for both
// engines: values are bound by number, ?1 to ?9 as SQLite writes them
// (postgres_store.cpp turns each "?" into "$"). No value is ever part of the
// text.

namespace brevant::records::line_sql {

// ?1 station, ?2 port, ?3 state, ?4 percent, ?5 cause, ?6 execute text,
// ?7 serial, ?8 updated_ms, ?9 changed_ms.
inline constexpr const char* kWritePort =
    "INSERT INTO port_state (station, port, state, percent, cause, execute_text, serial, "
    "updated_ms, changed_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT (station, port) DO UPDATE SET state = excluded.state, "
    "percent = excluded.percent, cause = excluded.cause, execute_text = excluded.execute_text, "
    "serial = excluded.serial, updated_ms = excluded.updated_ms, "
    "changed_ms = excluded.changed_ms";

inline constexpr const char* kPorts =
    "SELECT station, port, state, percent, cause, execute_text, serial, updated_ms, changed_ms "
    "FROM port_state ORDER BY station, port";

// The attempts the totals count: ?1 the shift's start, ?2 the lot (empty:
// the shift).
#define BREVANT_LINE_ATTEMPTS "((?2 = '' AND ended_ms >= ?1) OR (?2 <> '' AND lot = ?2))"

inline constexpr const char* kTotals =
    "SELECT COALESCE(SUM(CASE WHEN result = 'ok' THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN result <> 'ok' THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN attempt = 1 THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN attempt = 1 AND result = 'ok' THEN 1 ELSE 0 END), 0), "
    "COALESCE(MIN(started_ms), 0) FROM attempts WHERE " BREVANT_LINE_ATTEMPTS;

// ?1, ?2 as above, ?3 how many.
inline constexpr const char* kCauses =
    "SELECT result, exit_code, COUNT(*) AS n FROM attempts WHERE result <> 'ok' "
    "AND " BREVANT_LINE_ATTEMPTS " GROUP BY result, exit_code ORDER BY n DESC, result LIMIT ?3";

#undef BREVANT_LINE_ATTEMPTS

// ?1 the first hour's start.
inline constexpr const char* kHours =
    "SELECT ended_ms / 3600000 AS hour, SUM(CASE WHEN result = 'ok' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN result <> 'ok' THEN 1 ELSE 0 END) FROM attempts WHERE ended_ms >= ?1 "
    "GROUP BY hour ORDER BY hour";

}  // namespace brevant::records::line_sql
