#pragma once
// One attempt at one board, as a line keeps it: where (station, port and its
// stable name, lot, operator), what the board got (its execute text, the
// image's SHA-256 and checksum, its serial number), and how it ended (result,
// exit code and message, start and end, the attempt's number, the tool's
// version). Every attempt is one record, and one row of the store.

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
  std::string fileSha256;   // of the image sent (stamped with the serial)
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
  std::optional<std::uint64_t> serial;
  std::string result;  // "ok", "write", "records", ...
  int exitCode = 0;
  std::string message;         // why it failed; empty when ok
  std::int64_t startedMs = 0;  // UTC, milliseconds since 1970
  std::int64_t endedMs = 0;
  int attempt = 1;  // 1, then 2, ... for a retried board
  std::string toolVersion;
};

// A fresh random id for a record (32 hex digits).
std::string NewRecordId();

// Milliseconds since 1970, UTC, now.
std::int64_t NowMs();

}  // namespace brevant::records
