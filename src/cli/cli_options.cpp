/*
 * Turns the argument list into either filled options or a one-line usage error, and prints nothing
 * itself. ParseCliOptions builds a fresh Parser, whose constructor binds the options to fields of
 * one CliOptions, so CLI11 writes the values there while it parses. The result is then copied out,
 * the command set from the parsed subcommand, and the ports checked for what CLI11 is not asked to
 * check: empty names and repeats. flash collects its ports in a list and leave-dfu fills the
 * single port, and both end with `port` set.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace brevant::cli {
namespace {

// Shown in the footer of the program's help and again in that of flash.
constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0    success\n"
    "  2    usage error\n"
    "  3    the image cannot be used (cannot be loaded, too big, changed before the erase)\n"
    "  4    the port cannot be opened\n"
    "  5    the device did not answer the DFU switch, or reports a system mode that\n"
    "       forbids the update (nothing erased)\n"
    "  6    the device refused the erase\n"
    "  7    the device refused a block\n"
    "  8    the device stopped answering during the update, answered a request that\n"
    "       was not sent, or restarted\n"
    "  130  interrupted (Ctrl-C); 143 terminated\n";

// --wait: up to a day. --read-interval: well inside the 1000 ms a block's
// reply may take, or every run would end with "no reply".
constexpr double kMaxWaitSeconds = 86400;
// The help text of --read-interval spells this limit out as "0 to 200", so the two have to change
// together.
constexpr double kMaxReadIntervalMs = 200;

// A finite decimal number from `low` to `high` ("nan", "inf" and 1e308 are not).
CLI::Validator FiniteNumberIn(double low, double high) {
  // The text serves twice: as the validator's description and, copied into the lambda, in its
  // error. The lambda needs its own string because this array is gone once the function returns.
  char range[64];
  std::snprintf(range, sizeof range, "a finite number from %g to %g", low, high);
  return CLI::Validator(
      [low, high, text = std::string(range)](std::string& value) -> std::string {
        // strtod sets errno on a range error but does not clear it on success, so an old ERANGE
        // would reject a good number.
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // `end` must reach the end of the text, so "12x" fails at the x. An empty text would pass
        // that test and is refused separately. NaN compares false with both bounds, so only
        // isfinite stops it.
        if (value.empty() || end != value.c_str() + value.size() || errno == ERANGE ||
            !std::isfinite(v) || v < low || v > high) {
          return "expects " + text + ", not " + value;
        }
        // An empty string tells CLI11 that the value is accepted.
        return {};
      },
      range);
}

// The parser for every command. CLI11 reports through exceptions; they
// stay inside this file.
struct Parser {
  CLI::App app{"brevant-cli: list serial ports, describe a firmware file, flash it into a device.",
               "brevant-cli"};
  // CLI11 keeps references to these fields, so they must stay in place until parsing is done.
  CliOptions o;
  bool version = false;
  // The four subcommands are owned by `app`; these pointers are valid as long as the Parser is.
  CLI::App* list = nullptr;
  CLI::App* info = nullptr;
  CLI::App* flash = nullptr;
  CLI::App* leaveDfu = nullptr;

  Parser() {
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.add_flag("--version", version, "Print the version and exit");
    // No subcommand is allowed here so that --version works alone; ParseCliOptions reports a
    // missing command itself. At most one keeps Selected() unambiguous, and lets the subcommands
    // share fields such as `o.file` and `o.json`.
    app.require_subcommand(0, 1);
    app.footer(
        std::string("PORT is a name shown by 'list' (ttyUSB0, COM3), a device path, or a\n") +
        "port behind a serial server: rfc2217://HOST:PORT or tcp://HOST:PORT.\n" +
        "Run 'brevant-cli COMMAND --help' for the options of a command.\n\n" + kExitCodes);

    list = app.add_subcommand("list", "List the serial ports");
    list->add_flag("--json", o.json, "Print a JSON array");

    info = app.add_subcommand("info", "Show the size and checksum of a firmware file");
    info->add_option("FILE", o.file, "Raw binary image, or Intel HEX (extension .hex)")->required();
    info->add_flag("--json", o.json, "Print a JSON object");

    flash = app.add_subcommand("flash", "Flash a firmware file into the device on a port");
    flash->add_option("FILE", o.file, "Raw binary image, or Intel HEX (extension .hex)")
        ->required();
    flash
        ->add_option("-p,--port", o.ports,
                     "The device's serial port; repeat it to flash several boards at once")
        ->required()
        ->expected(1)
        ->allow_extra_args(false)  // one port per -p: FILE is never taken for a port
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Not AddPortOptions: that would register -p a second time, bound to the single `port`.
    AddCommonOptions(*flash);
    flash
        ->add_option("--wait", o.waitSeconds,
                     "Wait up to SECONDS for a port that is not there yet (a board being\n"
                     "plugged in), then flash it")
        ->check(FiniteNumberIn(0, kMaxWaitSeconds));
    flash->add_option("--log", o.logPath,
                      "Append one JSON line per board to FILE: time, port and its stable\n"
                      "name, execute text, file, size, checksum, result, exit code, seconds");
    flash->add_flag("--stay-in-dfu", o.stayInDfu,
                    "Leave the device in DFU mode after the update (default: switch it off so\n"
                    "the new firmware runs)");
    flash
        ->add_option("--read-interval", o.readIntervalMs,
                     "Serial read interval in ms, 0 to 200 (default 0: bytes as soon as they\n"
                     "arrive)")
        ->check(FiniteNumberIn(0, kMaxReadIntervalMs));
    flash->footer(std::string("Output: the port, the device's execute text, the erase, the "
                              "progress in\nacknowledged bytes and the result with time and "
                              "rate. When standard output\nis not a terminal, progress is one "
                              "line per 10 %.\n\n"
                              "With several -p the boards are flashed at once, each on its own: "
                              "one live\nline per board on a terminal, else one line per event "
                              "with its port, then a\nsummary table. The exit code is that of the "
                              "first failed board in -p order.\n\n") +
                  kExitCodes);

    leaveDfu = app.add_subcommand("leave-dfu",
                                  "Switch the device's DFU mode off so that its firmware runs");
    AddPortOptions(*leaveDfu);
  }

  void AddPortOptions(CLI::App& cmd) {
    cmd.add_option("-p,--port", o.port, "The device's serial port")->required();
    AddCommonOptions(cmd);
  }

  void AddCommonOptions(CLI::App& cmd) {
    cmd.add_flag("--json", o.json, "Print one JSON object with the outcome on standard output");
    cmd.add_flag("-q,--quiet", o.quiet, "Print only errors");
    cmd.add_flag("-v,--verbose", o.verbose, "Print diagnostic traces to standard error");
    // 0 is accepted, a negative number is a usage error.
    cmd.add_option("--connect-timeout", o.connectTimeoutMs,
                   "Wait this many ms for the device to answer the DFU switch (default 5000)")
        ->check(CLI::NonNegativeNumber);
  }

  // Also used after a parse has thrown, to find the command whose help fits. Returns null when the
  // arguments reached no command.
  CLI::App* Selected() {
    for (CLI::App* c : {list, info, flash, leaveDfu}) {
      if (c->parsed()) return c;
    }
    return nullptr;
  }
};

// Keeps ParseResult::error to a single line: "a\nb\n" becomes "a b".
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

ParseResult ParseCliOptions(const std::vector<std::string>& args) {
  Parser p;
  const auto known = [&](const std::string& name) {
    for (const CLI::App* c : {p.list, p.info, p.flash, p.leaveDfu}) {
      if (c->get_name() == name) return true;
    }
    return false;
  };
  // Only the first argument is tested, and only when it is not an option, so that a mistyped
  // command is named in the error. An empty first argument is left to CLI11.
  if (!args.empty() && !args[0].empty() && args[0][0] != '-' && !known(args[0])) {
    return {std::nullopt, "unknown command '" + args[0] + "'", ""};
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them reversed
  try {
    p.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so this handler has to come first, or --help would end
    // as a usage error.
    CliOptions o;
    o.command = Command::Help;
    CLI::App* sel = p.Selected();
    // Passing the program's name makes the usage line of a subcommand read "brevant-cli flash" and
    // not just "flash".
    o.helpText = sel ? sel->help(p.app.get_name()) : p.app.help();
    return {o, "", ""};
  } catch (const CLI::ParseError& e) {
    CLI::App* sel = p.Selected();
    return {std::nullopt, OneLine(e.what()), sel ? sel->get_name() : std::string()};
  }
  CliOptions o = p.o;
  // Has to come before the test for a missing command, or "brevant-cli --version" would be an
  // error.
  if (p.version) {
    o.command = Command::Version;
    return {o, "", ""};
  }
  CLI::App* sel = p.Selected();
  if (sel == nullptr) return {std::nullopt, "no command given", ""};
  if (sel == p.list) o.command = Command::List;
  if (sel == p.info) o.command = Command::Info;
  if (sel == p.flash) o.command = Command::Flash;
  if (sel == p.leaveDfu) o.command = Command::LeaveDfu;
  // leave-dfu has filled `port` directly; for flash it becomes the first -p.
  if (sel == p.flash && !o.ports.empty()) o.port = o.ports.front();
  if (sel == p.flash) {
    for (std::size_t i = 0; i < o.ports.size(); ++i) {
      if (o.ports[i].empty()) return {std::nullopt, "--port needs a port", sel->get_name()};
      // Each port is compared with those before it, as exact text: for a, b, a the third matches
      // the first and the error is "port a is given twice".
      for (std::size_t j = 0; j < i; ++j) {
        if (o.ports[j] == o.ports[i]) {
          return {std::nullopt, "port " + o.ports[i] + " is given twice", sel->get_name()};
        }
      }
    }
  }
  // required() asks only that -p is present, not that its value has text. For flash the loop above
  // has already refused an empty name, so this catches leave-dfu.
  if (o.port.empty() && (sel == p.flash || sel == p.leaveDfu)) {
    return {std::nullopt, "--port needs a port", sel->get_name()};
  }
  return {o, "", ""};
}

std::string UsageErrorText(const ParseResult& r) {
  // The trailing space belongs to the command: "flash" gives 'brevant-cli flash --help', and no
  // command gives 'brevant-cli --help' without a double space.
  const std::string cmd = r.helpCommand.empty() ? "" : r.helpCommand + " ";
  return "brevant-cli: " + r.error + "\nRun 'brevant-cli " + cmd + "--help' for more.\n";
}

std::string CliUsage() {
  Parser p;
  return p.app.help();
}

}  // namespace brevant::cli
