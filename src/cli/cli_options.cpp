#include "cli/cli_options.h"

#include <charconv>

namespace brevant::cli {
namespace {

bool ParseMs(const std::string& text, int& out) {
  int v = 0;
  const auto* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (r.ec != std::errc() || r.ptr != end || v < 0) return false;
  out = v;
  return true;
}

}  // namespace

const char* CliUsage() {
  return "usage:\n"
         "  brevant-cli list [--json]\n"
         "  brevant-cli info FILE [--json]\n"
         "  brevant-cli flash --port PORT FILE [--json] [--quiet] [--verbose]\n"
         "                    [--read-interval MS] [--connect-timeout MS] [--stay-in-dfu]\n"
         "\n"
         "PORT is a name shown by 'list' (ttyUSB0, COM3) or a device path.\n"
         "FILE is a raw binary image or an Intel HEX file (extension .hex).\n"
         "\n"
         "flash options:\n"
         "  --read-interval MS   serial read interval for this run (default 0: hand\n"
         "                       bytes over as soon as they arrive)\n"
         "  --connect-timeout MS wait for the device's execute information (default 5000)\n"
         "  --stay-in-dfu        do not send SW Disconnect after the update\n"
         "  --quiet              print only errors\n"
         "  --verbose            print diagnostic traces to standard error\n"
         "  --json               print one JSON object with the outcome on standard output\n"
         "\n"
         "exit codes:\n"
         "  0 success\n"
         "  2 usage error\n"
         "  3 the image file cannot be used (cannot be loaded, checksum error, too big)\n"
         "  4 the port cannot be opened\n"
         "  5 the device did not answer SW Connect with its execute information in time,\n"
         "    left DFU mode, or reported a system mode that takes no update\n"
         "  6 the device refused the erase\n"
         "  7 the device refused a block\n"
         "  8 the device stopped answering during the update\n";
}

ParseResult ParseCliOptions(const std::vector<std::string>& args) {
  ParseResult r;
  if (args.empty()) return {std::nullopt, "no command given"};
  CliOptions o;
  const std::string& cmd = args[0];
  if (cmd == "list") {
    o.command = Command::List;
  } else if (cmd == "info") {
    o.command = Command::Info;
  } else if (cmd == "flash") {
    o.command = Command::Flash;
  } else if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    o.command = Command::Help;
    return {o, ""};
  } else {
    return {std::nullopt, "unknown command '" + cmd + "'"};
  }
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--json") {
      o.json = true;
    } else if (a == "--help" || a == "-h") {
      o.command = Command::Help;
      return {o, ""};
    } else if (o.command == Command::Flash && a == "--quiet") {
      o.quiet = true;
    } else if (o.command == Command::Flash && a == "--verbose") {
      o.verbose = true;
    } else if (o.command == Command::Flash && a == "--stay-in-dfu") {
      o.stayInDfu = true;
    } else if (o.command == Command::Flash && a == "--port") {
      if (!value(o.port) || o.port.empty()) return {std::nullopt, "--port needs a port"};
    } else if (o.command == Command::Flash && a == "--read-interval") {
      if (!value(v) || !ParseMs(v, o.readIntervalMs))
        return {std::nullopt, "--read-interval needs milliseconds"};
    } else if (o.command == Command::Flash && a == "--connect-timeout") {
      if (!value(v) || !ParseMs(v, o.connectTimeoutMs))
        return {std::nullopt, "--connect-timeout needs milliseconds"};
    } else if (a.size() > 1 && a[0] == '-') {
      return {std::nullopt, "unknown option '" + a + "'"};
    } else {
      positional.push_back(a);
    }
  }
  const std::size_t wanted = o.command == Command::List ? 0 : 1;
  if (positional.size() != wanted) {
    return {std::nullopt, wanted == 0 ? "list takes no file" : "exactly one FILE is needed"};
  }
  if (wanted == 1) o.file = positional[0];
  if (o.command == Command::Flash && o.port.empty()) return {std::nullopt, "flash needs --port"};
  return {o, ""};
}

}  // namespace brevant::cli
