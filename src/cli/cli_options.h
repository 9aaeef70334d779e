#pragma once
// Parsing of brevant-cli's command line. Pure: no I/O.

#include <optional>
#include <string>
#include <vector>

namespace brevant::cli {

enum class Command { List, Info, Flash, LeaveDfu, Help, Version };

struct CliOptions {
  Command command = Command::Help;
  std::string file;
  std::string port;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  int readIntervalMs = 0;
  int connectTimeoutMs = 5000;
  bool stayInDfu = false;
  std::string helpText;  // Command::Help: the help of the command asked about
};

struct ParseResult {
  std::optional<CliOptions> options;  // empty on a usage error
  std::string error;                  // what was wrong, one line
  std::string helpCommand;            // the command to point to for help ("flash"), or empty
};

ParseResult ParseCliOptions(const std::vector<std::string>& args);

// The usage error as printed: the error on one line, then where to read more.
std::string UsageErrorText(const ParseResult& result);

// The whole help of the program, as --help prints it.
std::string CliUsage();

}  // namespace brevant::cli
