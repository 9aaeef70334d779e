#pragma once
// One attempt at one board, as a line keeps it: where (station, port and its
// stable name, lot, operator), which board (its key and the attempt's
// number), what the board got (its execute text, the file's and the sent
// image's SHA-256, the checksum, its serial number), and how it ended
// (result, exit code and message, start and end, whether another attempt
// follows, the tool's version). Every attempt is one record, and one row of
// the store.
//
// Boards and attempts: a board is one arrival of a board on a station's
// port (every attempt until it leaves or succeeds), or one port of one
// `flash` or gang run; its attempts share its board key. The record of a
// board's last attempt says so (`final`): it is written final when no
// retry can follow it (ok, a cause that is never retried, no attempt left,
// the station stopping). board_counts.h counts boards by it.

#include <cstdint>
#include <optional>
#include <string>

namespace brevant::records {

struct AttemptRecord {
  // Unique to this attempt (random): a record sent twice (replayed from the
  // spool after a crash) is stored once.
  std::string id;
  std::string station;
  std::string port;        // as given on the command line
  std::string stableName;  // /dev/serial/by-id/..., empty when none
  std::string lot;
  std::string operatorName;
  std::string executeText;  // the bytes the device sent, whatever they are
  std::string file;         // the image file, an absolute path
  std::string fileSha256;   // of the file's image as loaded: what a recipe pins, as `info` says
  std::string imageSha256;  // of the image this board got: its serial number stamped in
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
  std::optional<std::uint64_t> serial;
  std::string result;  // "ok", "write", "records", ...
  int exitCode = 0;
  std::string message;         // why it failed; empty when ok
  std::int64_t startedMs = 0;  // UTC, milliseconds since 1970
  std::int64_t endedMs = 0;
  // The board this attempt was at (32 hex digits, random): every attempt
  // at one board carries the same. Empty in records made before boards had
  // keys: each such record is a board of its own.
  std::string boardKey;
  int attempt = 1;  // 1, then 2, ... for a retried board
  // No other attempt at this board follows (see above). Records made before
  // boards had keys are final.
  bool final = true;
  std::string toolVersion;
};

// A fresh random id for a record (32 hex digits).
std::string NewRecordId();

// Milliseconds since 1970, UTC, now.
std::int64_t NowMs();

}  // namespace brevant::records
