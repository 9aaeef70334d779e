#pragma once
// Parsing of brevant-cli's command line. Pure: no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal/progress_style.h"
#include "update/board_hook.h"
#include "update/image_stamp.h"

namespace brevant::cli {

enum class Command {
  kList,
  kInfo,
  kFlash,
  kLeaveDfu,
  kStation,
  kRecordsInit,
  kRecordsSync,
  kReport,
  kDashboard,
  kHelp,
  kVersion,
};

struct CliOptions {
  Command command = Command::kHelp;
  std::string file;
  std::string port;                // the first of `ports`
  std::vector<std::string> ports;  // flash, station: every -p, in the order given
  bool json = false;
  bool quiet = false;
  int verbose = 0;                                // -v: 1, -vv: 2 and more
  ProgressStyle progress = ProgressStyle::kAuto;  // flash --progress
  int readIntervalMs = 0;
  int connectTimeoutMs = 5000;
  bool stayInDfu = false;
  bool raw = false;        // flash, info --raw: the file is a raw image whatever it looks like
  std::uint32_t base = 0;  // --base: the file's address of APROM's first byte
  double waitSeconds = 0;  // flash --wait: how long a port that is not there may take to appear
  std::string logPath;     // flash --log: the update log to append to
  std::string helpText;    // Command::kHelp: the help of the command asked about
  // Production: --expect (any of them), --stamp with --serial-file, --stamp-over.
  std::vector<std::string> expect;
  std::optional<StampSpec> stamp;
  std::string serialFile;
  bool stampOver = false;
  // --recipe FILE (flash, station): what a board gets comes from the recipe
  // (recipe.h), so neither FILE nor those options may be given beside it.
  std::string recipePath;
  // The recipe's on-ok and on-fail (flash, station).
  BoardHooks hooks;
  // The SHA-256 a recipe pins the image to (lower-case hex); empty: none.
  std::string imageSha256;
  // What every record says: --station (empty: the host name), --lot, --operator.
  // (report --lot: only that lot's records.)
  std::string stationName;
  std::string lot;
  std::string operatorName;
  // station --retries: a board that failed with a transient cause (exit 6, 7
  // or 8) is tried again this many times at most, keeping its number.
  int retries = 0;
  // --records URL (flash, station, report), or records init/sync's URL.
  std::string recordsUrl;
  // records init: the pool's first and last numbers.
  std::optional<std::uint64_t> firstSerial;
  std::optional<std::uint64_t> lastSerial;
  // report: --by, --local, --since, --lot (above), --csv, --serial, --image.
  std::string reportBy = "hour";
  bool local = false;
  std::string since;
  bool csv = false;
  std::optional<std::uint64_t> serial;
  std::string image;  // --image: a SHA-256, 64 hex digits
  // dashboard: --listen ADDRESS:PORT, --shift HOURS, --retire HOURS (and
  // --records, --lot).
  std::string listen = "127.0.0.1:8080";
  int shiftHours = 8;
  int retireHours = 12;
};

// The most --retries a station takes.
inline constexpr int kMaxRetries = 5;

struct ParseResult {
  std::optional<CliOptions> options;  // empty on a usage error
  std::string error;                  // what was wrong, one line
  std::string helpCommand;            // the command to point to for help ("flash"), or empty
};

ParseResult ParseCliOptions(const std::vector<std::string>& args);

// An address as --base and the recipe's base take it: decimal or 0x hex,
// 0 to 0xFFFFFFFF. Nothing when `text` is no such address.
std::optional<std::uint32_t> ParseBaseAddress(const std::string& text);

// The usage error as printed: the error on one line, then where to read more.
std::string UsageErrorText(const ParseResult& result);

// The whole help of the program, as --help prints it.
std::string CliUsage();

}  // namespace brevant::cli
