#pragma once
// --records URL: where a line keeps its records and its serial pool.
//   sqlite:PATH                       one machine: a database file
//   postgresql://USER@HOST:PORT/DB?…  a line of stations on one server
// (postgres:// too). The PostgreSQL form is a libpq URI, handed to libpq as
// it is, so its TLS options (sslmode, sslrootcert, ...) reach it. A URI that
// carries a password is refused: the password comes from libpq's own
// sources, the password file (~/.pgpass, or the file PGPASSFILE names) or
// the environment, and so never shows in a process list, a record, a trace
// or a message. A password is refused wherever it is put: after "user:" in
// the URI, or as a parameter whose name, its %-escapes decoded and in any
// case, is password or sslpassword. A '%' that does not begin an escape of
// two hexadecimal digits is refused here, before libpq (which would quote
// the value around it). A key=value connection string is not taken. Pure.

#include <optional>
#include <string>

namespace brevant::records {

enum class RecordsEngine { kSqlite, kPostgres };

struct RecordsUrl {
  RecordsEngine engine = RecordsEngine::kSqlite;
  std::string target;  // the database file (sqlite), or the libpq URI as given
};

struct RecordsUrlParse {
  std::optional<RecordsUrl> url;
  std::string error;  // a usage error, one line; it never repeats a password
};

RecordsUrlParse ParseRecordsUrl(const std::string& text);

// The URL as every message, hint, record and log shows it: a PostgreSQL
// URI without its query, but for its dbname parameter (so an sslkey's path
// or a service's name stays out of the messages a line's screens show); a
// SQLite URL as it is.
std::string ShownRecordsUrl(const std::string& text);

// `text` (a libpq message, which may quote the connection string) with every
// password it might hold replaced by "***": the value of a password=
// keyword, the part after "user:" in a URI, and the PGPASSWORD of the
// environment wherever it appears.
std::string ScrubSecrets(std::string text);
// The same, and also every value of `url`'s query parameters (as written
// and %-decoded) of three characters or more wherever it appears: a libpq
// message about a parameter quotes its value. Shorter values (a "1", a
// "0") are no secret and would take digits out of the message.
std::string ScrubSecrets(std::string text, const std::string& url);

}  // namespace brevant::records
