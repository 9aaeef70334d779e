#pragma once
// Parsing of brevant-cli's command line. Pure: no I/O.

#include <optional>
#include <string>
#include <vector>

namespace brevant::cli {

enum class Command { List, Info, Flash, Help };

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
};

struct ParseResult {
  std::optional<CliOptions> options;  // empty on a usage error
  std::string error;                  // what was wrong
};

ParseResult ParseCliOptions(const std::vector<std::string>& args);

const char* CliUsage();

}  // namespace brevant::cli
