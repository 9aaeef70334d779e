/*
 * Turns the arguments into one CliOptions, or into the first usage error with the command its help
 * hint names. ParseCliOptions builds a Parser, whose constructor declares the commands and binds
 * their options to its own members. FirstMistake then scans the raw arguments before CLI11 parses
 * them, so its one-line errors come ahead of the library's. After the parse the options are copied
 * out and checked for what CLI11 was not told: ranges, options that need or exclude each other,
 * and texts with a syntax of their own.
 */
#include "cli/options/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "records/records_store.h"
#include "records/records_url.h"
#include "update/board_failure.h"
#include "update/serial_counter.h"

namespace brevant::cli {
namespace {

// This text and the two below end in a newline, so footers can join them with + and the next piece
// starts on its own line.
constexpr const char* kPortText =
    "PORT is a name shown by 'list' (ttyUSB0, COM3), a device path, or a\n"
    "port behind a serial server: rfc2217://HOST:PORT or tcp://HOST:PORT.\n";

// Shown in the footers of records, its two subcommands, report and dashboard; flash and station
// explain the URL in the text of --records instead.
constexpr const char* kRecordsUrlText =
    "URL is sqlite:PATH (a database file) or a libpq URI,\n"
    "postgresql://USER@HOST:PORT/DBNAME?sslmode=verify-full, without a password:\n"
    "libpq reads it from ~/.pgpass (on Windows %APPDATA%\\postgresql\\pgpass.conf)\n"
    "or the file PGPASSFILE names.\n";

// The address range follows from the size: 65536 bytes are 0x10000, so with --base 0x8000 APROM
// spans 0x8000 to 0x17FFF.
constexpr const char* kFileText =
    "FILE is read by its name: Intel HEX (.hex), Motorola S-records (.srec, .s19,\n"
    ".s28, .s37, .mot), an ELF program (.elf, .axf, .out: its PT_LOAD segments at\n"
    "their load addresses), or else a raw binary image of at most 131072 bytes.\n"
    "A file's addresses are the board's: APROM spans --base to --base + 0xFFFF\n"
    "(65536 bytes), each byte goes there at its address, the bytes before the\n"
    "lowest and the holes are sent as 0x00, and data outside APROM are refused.\n"
    "The content must fit the name: a .bin holding Intel HEX text, S-records, an\n"
    "ELF program or text is refused, and so is a .hex that is no Intel HEX text,\n"
    "unless --raw.\n";
// --wait: up to a day. --read-interval: well inside the time a block's reply
// may take (kBlockGuardMs), or every run would end with "no reply".
constexpr double kMaxWaitSeconds = 86400;
constexpr double kMaxReadIntervalMs = 200;
// What may be given beside --recipe: where, who and how it is shown.
const std::set<std::string> kBesideRecipe = {"--port",   "--station", "--operator",
                                             "--json",   "--quiet",   "--verbose",
                                             "--recipe", "--help",    "--progress"};
// Those options in the words of the help and of the error, per command.
constexpr const char* kBesideRecipeText = "-p, --station, --operator, --json, -q and -v";
// Only flash has --progress, so only its error may name it; the shorter text is station's.
constexpr const char* kBesideRecipeFlashText =
    "-p, --station, --operator, --json, --progress, -q and -v";

// A finite decimal number from `low` to `high` ("nan", "inf" and 1e308 are not).
CLI::Validator FiniteNumberIn(double low, double high) {
  // The longest text made here, "a finite number from 0 to 86400", takes 31 characters and the
  // terminator; snprintf would cut a longer one rather than overrun the buffer.
  char range[64];
  std::snprintf(range, sizeof range, "a finite number from %g to %g", low, high);
  // CLI11 takes an empty result as accepted and any other text as the error. The lambda owns a
  // std::string of the range because the local buffer is gone when a parse calls it.
  return CLI::Validator(
      [low, high, text = std::string(range)](std::string& value) -> std::string {
        // strtod sets errno on a range error but does not clear it on success, so a value left by
        // an earlier call would make a good number fail.
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // `end` must reach the end of the text: "5s" fails although strtod reads 5 from it.
        // isfinite is what stops nan, since both comparisons with nan are false.
        if (value.empty() || end != value.c_str() + value.size() || errno == ERANGE ||
            !std::isfinite(v) || v < low || v > high) {
          return "expects " + text + ", not " + value;
        }
        return {};
      },
      range);
}

// The help names each value for what it is (--wait SECONDS, FILE): the
// option's text, set where the option is made. The parser's own words (TEXT,
// FLOAT, REQUIRED, a check's description) stay out of it; each description
// states its range in words instead. An option given no name shows the
// parser's type, which the help test refuses. Every line fits 80 columns: the
// names take kNameColumns, so a description's lines hold at most 54
// characters.
class HelpFormatter : public CLI::Formatter {
 public:
  static constexpr std::size_t kNameColumns = 26;

  HelpFormatter() {
    column_width(kNameColumns);
    label("SUBCOMMAND", "COMMAND");
  }

  // What follows an option's name in the help, with its leading space: " SECONDS" for --wait.
  // Positionals get nothing, nor do flags, whose type size is 0.
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_positional() || opt->get_type_size() == 0) return {};
    const std::string& name = opt->get_option_text();
    return " " + (name.empty() ? opt->get_type_name() : name);
  }
};

// The parser for every command. CLI11 reports through exceptions; they
// stay inside this file.
struct Parser {
  // The options added in the constructor refer to the members below, and the command pointers to
  // commands that `app` owns. A Parser must therefore stay where it was built until its results
  // have been copied out.
  CLI::App app{"brevant-cli: list the ports, describe a firmware file, flash it into a device.",
               "brevant-cli"};
  // One set of fields serves all commands, since at most one is parsed: --lot fills the same field
  // as a record's lot in flash and station and as a filter in report.
  CliOptions o;
  bool version = false;
  // Kept as typed for ParseStampSpec, which runs after the parse and words its own error. Empty
  // counts as not given.
  std::string stampText;
  std::string baseText;  // --base, checked after the parse
  // As typed; ParseCliOptions maps it to a ProgressStyle, and an empty text leaves o.progress as
  // it was.
  std::string progressText;
  // These pointers are set once in the constructor; ParseCliOptions finds the command by comparing
  // Selected()'s result with them.
  CLI::App* list = nullptr;
  CLI::App* info = nullptr;
  CLI::App* flash = nullptr;
  CLI::App* leaveDfu = nullptr;
  CLI::App* station = nullptr;
  CLI::App* records = nullptr;
  CLI::App* recordsInit = nullptr;
  CLI::App* recordsSync = nullptr;
  CLI::App* report = nullptr;
  CLI::App* dashboard = nullptr;
  // Serial numbers stay text through the parse, so that "not given" (empty) differs from 0 and a
  // number beyond INT64_MAX is refused in this program's words.
  std::string firstSerialText;
  std::string lastSerialText;
  std::string serialText;

  Parser() {
    // Set before the commands are added: each takes the program's formatter.
    app.formatter(std::make_shared<HelpFormatter>());
    // CLI11 hands the help flag on to a subcommand when that is added, so this call comes before
    // the commands.
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.add_flag("-V,--version", version, "Print the version and exit");
    // No command at all is allowed so that --version can stand alone; ParseCliOptions reports a
    // missing command itself.
    app.require_subcommand(0, 1);
    app.footer(std::string(kPortText) + kFileText +
               "Run 'brevant-cli COMMAND --help' for the options of a command.\n\n" +
               ExitCodesHelp());

    // Each command's help says only what is its own (a command would take
    // the program's footer otherwise).
    list = app.add_subcommand("list", "List the serial ports")->group("Commands");
    list->add_flag("--json", o.json, "Print a JSON array");
    list->footer("Exit codes: 0 listed (also when there is no port), 2 usage error.\n");

    info = app.add_subcommand("info",
                              "Show what a firmware file holds: its content, size,\n"
                              "checksum and SHA-256, and whether it fits the device")
               ->group("Commands");
    AddFileOperand(*info);
    info->add_flag("--json", o.json, "Print a JSON object");
    AddRawOption(*info);
    AddBaseOption(*info);
    info->footer(std::string(kFileText) +
                 "\nExit codes: 0 the image fits the device, 2 usage error, 3 the file cannot be\n"
                 "used or is too big for the device.\n");

    flash = app.add_subcommand("flash", "Flash a firmware file into the device on a port")
                ->group("Commands");
    AddImageOperands(*flash, "--operator, --json, --progress, -q and -v may be\ngiven");
    // Repeats add to o.ports in the order typed: "-p A -p B fw.hex" gives {A, B} and leaves fw.hex
    // for FILE.
    flash
        ->add_option("-p,--port", o.ports,
                     "The device's serial port; repeat it to flash several\n"
                     "boards at once")
        ->option_text("PORT")
        ->required()
        ->expected(1)
        ->allow_extra_args(false)  // one port per -p: FILE is never taken for a port
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddCommonOptions(*flash);
    // The parser accepts any word here; ParseCliOptions looks it up afterwards and lists the four
    // valid ones in its error.
    flash
        ->add_option("--progress", progressText,
                     "How the transfer's progress is shown: auto (the\n"
                     "default: the bar on a terminal, lines elsewhere),\n"
                     "bar (redrawn in place), lines (one line per 10 %,\n"
                     "for a log) or none (the steps and the outcome only)")
        ->option_text("HOW");
    AddRawOption(*flash);
    AddBaseOption(*flash);
    // FirstMistake applies the --wait rule of kNumberRules before this check, and more strictly:
    // "1e3" would pass here but is refused there, as only digits and one point are taken.
    flash
        ->add_option("--wait", o.waitSeconds,
                     "Wait up to SECONDS (0 to 86400, a fraction allowed)\n"
                     "for a port that is not there yet (a board being\n"
                     "plugged in), then flash it")
        ->option_text("SECONDS")
        ->check(FiniteNumberIn(0, kMaxWaitSeconds));
    flash
        ->add_option("--log", o.logPath,
                     "Append one JSON line per board to FILE: time, port\n"
                     "and its stable name, execute text, file, size,\n"
                     "checksum, result, exit code, seconds")
        ->option_text("FILE");
    AddProductionOptions(*flash);
    AddRecordOptions(*flash);
    flash->add_flag("--stay-in-dfu", o.stayInDfu,
                    "Leave the device in DFU mode after the update\n"
                    "(default: switch it off so the new firmware runs)");
    // The range check alone would let 12.5 through; the rule for this option in kNumberRules asks
    // for a whole number and has refused the point by then.
    flash
        ->add_option("--read-interval", o.readIntervalMs,
                     "Read the port every MS milliseconds, a whole number\n"
                     "from 0 to 200 (default 0: bytes as soon as they\n"
                     "arrive)")
        ->option_text("MS")
        ->check(FiniteNumberIn(0, kMaxReadIntervalMs));
    flash->footer(std::string(kPortText) + kFileText + "\n" +
                  std::string("Output: the port, the device's execute text, the erase, the "
                              "progress in\nacknowledged bytes and the result with time and "
                              "rate. When standard output\nis not a terminal, progress is one "
                              "line per 10 %.\n\n"
                              "With several -p the boards are flashed at once, each on its own: "
                              "one live\nline per board on a terminal, else one line per event "
                              "with its port, then a\nsummary table. The exit code is that of the "
                              "first failed board in -p order.\n\n"
                              "One flasher per port: a port that another brevant-cli (or another "
                              "program)\nhas open is refused as busy, exit 4, before anything "
                              "is sent.\n\n") +
                  ExitCodesHelp());

    station = app.add_subcommand("station", "Flash board after board as they are plugged in")
                  ->group("Commands");
    AddImageOperands(*station, "--operator, --json, -q and -v may be given");
    station
        ->add_option("-p,--port", o.ports,
                     "A port boards come on; repeat it for several\n"
                     "fixtures")
        ->option_text("PORT")
        ->required()
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Added directly and not through AddCommonOptions, which has a --json of its own: the same
    // name twice on one command makes CLI11 throw while the Parser is being built.
    station->add_flag("--json", o.json,
                      "One JSON object per line on standard output for each\n"
                      "event: arrived, progress (every 10 %), result,\n"
                      "totals; other lines go to standard error");
    AddReportOptions(*station);
    AddRawOption(*station);
    AddBaseOption(*station);
    station->add_option("--log", o.logPath, "Append one JSON line per board and attempt to FILE")
        ->option_text("FILE");
    AddProductionOptions(*station);
    AddRecordOptions(*station);
    // The check takes its bound from kMaxRetries, but the help here and the words in kNumberRules
    // spell out 5, so a new bound means changing both texts as well.
    station
        ->add_option("--retries", o.retries,
                     "Try a board again up to N times (0 to 5, default 0)\n"
                     "after a refused erase or block or a lost answer\n"
                     "(exit 6, 7, 8), from DFU on, 1 s later; it keeps\n"
                     "its serial number")
        ->option_text("N")
        ->check(FiniteNumberIn(0, kMaxRetries));
    station->footer(
        std::string(kPortText) + kFileText +
        "\nEach port runs a loop: wait for a board, flash it, show its result, wait for it\n"
        "to go, and again. A board comes when its port appears (checked every 150 ms)\n"
        "and goes when the port disappears. For a port that stays (a fixed adapter, a\n"
        "network port) the next board starts on Enter (one port) or the port's number\n"
        "key (several ports). On a terminal: the totals and one live line per port;\n"
        "otherwise one line per event, naming its port. The first Ctrl-C stops taking\n"
        "new boards and lets the boards under way finish; a second interrupts them.\n"
        "A board is known by its device node, not its path: a port replaced or\n"
        "re-plugged between two looks is a new board. Each port is locked for the\n"
        "station's whole life: another station, flash or gang on it is refused.\n"
        "A record that cannot be written (the log, the serial file, the records\n"
        "store's spool) stops the station taking boards until it is ended. A records\n"
        "store (--records) lost mid-run holds new boards until it is back.\n\n"
        "Exit codes: 0 no board failed, else the code of the first board that failed\n"
        "(see 'brevant-cli --help'); 10 when the station stopped for its records, or\n"
        "ended with records still waiting in the spool;\n"
        "2 usage error, also for one device given under two names; 4 a port is\n"
        "locked by another brevant-cli; 3 the image cannot be used.\n");

    records = app.add_subcommand("records", "Make, upgrade or catch up a records store")
                  ->group("Commands");
    // Exactly one of init and sync must follow. A bare "records" thus ends as a parse error, and
    // ParseCliOptions needs no Command for it.
    records->require_subcommand(1, 1);
    records->footer(std::string(kRecordsUrlText) +
                    "\nExit codes: 0 done, 2 usage error, 10 the store cannot be reached or\n"
                    "refused what was asked.\n");
    recordsInit = records->add_subcommand("init",
                                          "Make or upgrade the store's schema and its serial\n"
                                          "pool (as the store's owner; safe to run again)");
    // A positional here, yet bound to the same o.recordsUrl as --records elsewhere, so a single
    // ParseRecordsUrl call after the parse covers both forms.
    recordsInit->add_option("URL", o.recordsUrl, "The records store")->required();
    recordsInit
        ->add_option("--first-serial", firstSerialText,
                     "The pool's first number (default 1); the pool only\n"
                     "moves forward")
        ->option_text("N");
    recordsInit
        ->add_option("--last-serial", lastSerialText, "The pool's last number (default: none)")
        ->option_text("M");
    recordsInit->footer(std::string(kRecordsUrlText));
    recordsSync = records->add_subcommand(
        "sync", "Send the records this machine's spool holds for the\nstore");
    recordsSync->add_option("URL", o.recordsUrl, "The records store")->required();
    recordsSync->footer(std::string(kRecordsUrlText));

    report = app.add_subcommand("report",
                                "Show ok, failed, first-pass yield and the top\n"
                                "failure causes from a records store")
                 ->group("Commands");
    // Required here, unlike the optional --records of flash and station, because a report has
    // nothing else to read from.
    report->add_option("--records", o.recordsUrl, "The records store")
        ->option_text("URL")
        ->required();
    report->add_option("--by", o.reportBy, "Group by hour (the default), station, port or lot")
        ->option_text("GROUP");
    report->add_flag("--local", o.local, "Hours in local time (default: UTC)");
    report
        ->add_option("--since", o.since,
                     "Only attempts since WHEN: an ISO 8601 time\n"
                     "(2026-12-16, 2026-12-16T08:00, ...Z or +02:00;\n"
                     "UTC when it has no offset) or a span back from now\n"
                     "(90m, 24h, 7d)")
        ->option_text("WHEN");
    report->add_option("--lot", o.lot, "Only attempts of lot ID")->option_text("ID");
    report->add_option("--serial", serialText, "One unit's whole history")->option_text("N");
    report
        ->add_option("--image", o.image,
                     "The units that got this image: its SHA-256 as\n"
                     "`info` prints it (a release, the file's) or as a\n"
                     "record's image_sha256 (one board's stamped image)")
        ->option_text("SHA256");
    report->add_flag("--json", o.json, "Print one JSON object");
    report->add_flag("--csv", o.csv, "Print comma-separated values");
    report->footer(std::string(kRecordsUrlText) +
                   "\nA number taken more than an hour ago with no attempt is void (its station\n"
                   "died mid-board): it is listed, and never handed out again.\n\n"
                   "Exit codes: 0 shown, 2 usage error, 10 the store cannot be read.\n");

    dashboard = app.add_subcommand("dashboard",
                                   "Serve the line's live page (tiles, totals, yield per\n"
                                   "hour, failure causes, units) from a records store")
                    ->group("Commands");
    dashboard->add_option("--records", o.recordsUrl, "The records store")
        ->option_text("URL")
        ->required();
    dashboard
        ->add_option("--listen", o.listen,
                     "Listen on ADDRESS:PORT (default 127.0.0.1:8080, the\n"
                     "loopback address; [::1]:8080 for IPv6)")
        ->option_text("ADDRESS:PORT");
    dashboard->add_option("--lot", o.lot, "The totals of lot ID (default: of the shift)")
        ->option_text("ID");
    dashboard
        ->add_option("--shift", o.shiftHours,
                     "The totals of the last HOURS hours, a whole number\n"
                     "from 1 to 24 (default 8)")
        ->option_text("HOURS");
    // This option has no entry in kNumberRules: text that is no number is left to CLI11's
    // conversion, and the range is checked after the parse.
    dashboard
        ->add_option("--retire", o.retireHours,
                     "A station not seen for HOURS hours leaves the page\n"
                     "(a whole number from 1 to 720, default 12)")
        ->option_text("HOURS");
    dashboard->footer(
        std::string(kRecordsUrlText) +
        "\nThe page shows each station's ports (waiting, flashing, ok, failed with the\n"
        "cause, or not seen for N s), and updates live in the browser without\n"
        "reloading. It is read-only. Put it behind a reverse proxy with a login before\n"
        "listening on anything but the loopback address (README: \"The line on a\n"
        "page\"). Linux only.\n\n"
        "Exit codes: 0 stopped (Ctrl-C, a termination request), 2 usage error or the\n"
        "listen address cannot be used (taken by another program, not this\n"
        "machine's), 10 the records store cannot be reached or its schema is not this\n"
        "program's.\n");

    leaveDfu =
        app.add_subcommand("leave-dfu", "Switch DFU mode off so that the device's firmware runs")
            ->group("Commands");
    AddPortOptions(*leaveDfu);
    leaveDfu->footer(std::string(kPortText) +
                     "\nThe device's answer does not say whether the firmware it holds is "
                     "complete:\nafter an update that did not finish, flash again instead.\n\n"
                     "Exit codes: 0 DFU mode off, 2 usage error, 4 the port cannot be opened,\n"
                     "5 the device did not confirm leaving DFU mode.\n");
  }

  // For a command that works on one port: it fills o.port, where flash and station collect o.ports
  // and get o.port from the first entry later.
  void AddPortOptions(CLI::App& cmd) {
    cmd.add_option("-p,--port", o.port, "The device's serial port")
        ->option_text("PORT")
        ->required();
    AddCommonOptions(cmd);
  }

  // CLI11 itself refuses a missing FILE here, which fits info: it has no --recipe that could name
  // the image instead.
  void AddFileOperand(CLI::App& cmd) {
    cmd.add_option("FILE", o.file, "Raw binary image, Intel HEX, S-records or ELF program")
        ->required();
  }

  // FILE, or a recipe that names it (checked after the parse: one of them).
  void AddImageOperands(CLI::App& cmd, const char* besideTail) {
    // Not marked required, or CLI11 would refuse "--recipe PATH" alone before ParseCliOptions
    // could check that exactly one of the two is given.
    cmd.add_option("FILE", o.file,
                   "Raw binary image, Intel HEX, S-records or ELF\n"
                   "program; required unless --recipe names it");
    cmd.add_option("--recipe", o.recipePath,
                   "Take the image and what decides what a board gets\n"
                   "from the [recipe] section of FILE (image, sha256,\n"
                   "base, expect, stamp, stamp-over, serial-file,\n"
                   "retries, lot, log, records); beside it only -p,\n" +
                       std::string(besideTail))
        ->option_text("FILE");
  }

  void AddRawOption(CLI::App& cmd) {
    cmd.add_flag("--raw", o.raw,
                 "Take FILE as a raw image, byte for byte, whatever its\n"
                 "name and content (without it, a .bin holding Intel\n"
                 "HEX text, an ELF program or text, and a .hex that is\n"
                 "no Intel HEX text are refused)");
  }

  void AddBaseOption(CLI::App& cmd) {
    // With --base 0x8000000 a HEX byte at 0x8000010 goes to APROM offset 0x10. The text is kept as
    // typed and read after the parse by ParseBaseAddress, which knows the 0x form.
    cmd.add_option("--base", baseText,
                   "The address of APROM's first byte in the file's terms\n"
                   "(decimal or 0x hex; default 0): a HEX, S-record or ELF\n"
                   "file's bytes go to APROM at their address minus ADDR,\n"
                   "and a file with data outside [ADDR, ADDR + 64 KiB) is\n"
                   "refused")
        ->option_text("ADDR");
  }

  // --stamp, --serial-file and --records depend on each other. CLI11 is not told so;
  // ParseCliOptions checks the combinations, and anything added here that needs a partner has to
  // be checked there too.
  void AddProductionOptions(CLI::App& cmd) {
    // One pattern per --expect: in "--expect 'A*' fw.hex" the file name stays an operand instead
    // of becoming a second pattern.
    cmd.add_option("--expect", o.expect,
                   "The device's execute text must match PATTERN\n"
                   "(shell-style: * ? [a-z]); else nothing is erased,\n"
                   "DFU mode is switched off again, exit 9. Repeat it:\n"
                   "any of them")
        ->option_text("PATTERN")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd.add_option("--stamp", stampText,
                   "Write each board's serial number into its image at\n"
                   "ADDRESS, the offset in the image (decimal or 0x hex,\n"
                   "up to 0xFFFFFFFF), as FORMAT: u32le, u32be, u64le or\n"
                   "ascii:WIDTH (zero-padded decimal, WIDTH 1 to 20);\n"
                   "needs --serial-file or --records")
        ->option_text("ADDRESS:FORMAT");
    cmd.add_option("--serial-file", o.serialFile,
                   "The file holding the next serial number (missing or\n"
                   "empty: 1); taken and advanced under a lock once a\n"
                   "board passed --expect, before its erase")
        ->option_text("PATH");
    cmd.add_flag("--stamp-over", o.stampOver,
                 "Let --stamp write over image bytes that are not\n"
                 "blank (all 0xFF or 0x00)");
    cmd.add_option("--records", o.recordsUrl,
                   "Keep every attempt's record in the store at URL\n"
                   "(sqlite:PATH or postgresql://USER@HOST/DB); with\n"
                   "--stamp and no --serial-file, numbers come from its\n"
                   "pool")
        ->option_text("URL");
  }

  // Of these three, --station and --operator may stand beside --recipe. --lot may not, because the
  // recipe has a lot of its own.
  void AddRecordOptions(CLI::App& cmd) {
    cmd.add_option("--station", o.stationName,
                   "The station's NAME in every record (default: the\n"
                   "host name)")
        ->option_text("NAME");
    cmd.add_option("--lot", o.lot, "The production lot ID in every record")->option_text("ID");
    cmd.add_option("--operator", o.operatorName, "The operator's NAME in every record")
        ->option_text("NAME");
  }

  void AddReportOptions(CLI::App& cmd) {
    cmd.add_flag("-q,--quiet", o.quiet, "Print only errors");
    cmd.add_flag("-v,--verbose", o.verbose,
                 "Steps and link events on standard error;\n"
                 "-vv adds every frame sent and received, in hex");
    // The upper limit comes from IsNumberFor, which takes at most nine characters, so the longest
    // wait it lets through is 999999999 ms.
    cmd.add_option("--connect-timeout", o.connectTimeoutMs,
                   "Wait MS milliseconds (a whole number, 0 or more) for\n"
                   "the device to answer the DFU switch (default 5000)")
        ->option_text("MS")
        ->check(CLI::NonNegativeNumber);
  }

  // For the commands whose --json prints one outcome object. Station calls AddReportOptions alone
  // and words its own --json.
  void AddCommonOptions(CLI::App& cmd) {
    cmd.add_flag("--json", o.json, "Print the outcome as one JSON object");
    AddReportOptions(cmd);
  }

  // The innermost command that was parsed, or null for none. The records subcommands are tried
  // first because their parent counts as parsed too; in the other order "records init" would come
  // out as records.
  CLI::App* Selected() {
    for (CLI::App* c : {recordsInit, recordsSync}) {
      if (c->parsed()) return c;
    }
    for (CLI::App* c : {list, info, flash, leaveDfu, station, records, report, dashboard}) {
      if (c->parsed()) return c;
    }
    return nullptr;
  }
};

// How a numeric option's value must look, in the words of its error.
struct NumberRule {
  const char* option;
  const char* needs;  // "a whole number of milliseconds"
  // Whether a decimal point is refused: 2.5 is a number for --wait, not for --retries.
  bool whole;
  double max;  // 0: no bound beyond the field's size
};
// FirstMistake looks options up here by their long name. An option without an entry is left to
// CLI11 and to the checks after the parse. The range in the words and the bound in `max` have to
// agree.
constexpr NumberRule kNumberRules[] = {
    {"--connect-timeout", "a whole number of milliseconds", true, 0},
    {"--read-interval", "a whole number of milliseconds from 0 to 200", true, kMaxReadIntervalMs},
    {"--wait", "a number of seconds from 0 to 86400", false, kMaxWaitSeconds},
    {"--retries", "a whole number from 0 to 5", true, kMaxRetries},
    {"--shift", "a whole number of hours from 1 to 24", true, 24},
};

// Whether `text` is a number of the rule's kind, 0 or more (and small enough
// for its field and the rule's bound).
bool IsNumberFor(const NumberRule& rule, const std::string& text) {
  // Nine characters keep a whole number at 999999999 or below, which a 32-bit int holds (up to
  // 2147483647).
  if (text.empty() || text.size() > 9) return false;
  bool digits = false;
  bool point = false;
  // One point at most, and only when the rule allows it: "1.5" and ".5" pass, "1.2.3" does not.
  // Signs, spaces and exponents are refused, so "-5" and "1e3" fail here.
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !rule.whole && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // `digits` refuses a lone ".". Only digits and at most one point are left by now. The bound is
  // inclusive: 200 passes for --read-interval, 201 does not.
  return digits && (rule.max == 0 || std::strtod(text.c_str(), nullptr) <= rule.max);
}

// The edit distance of two option names, a swap of neighbours counting one.
std::size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; the
  // extra row and column stand for the empty prefix.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Against an empty text the distance is the other's length, one edit per character. The loops
  // below start at 1 and read these borders.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The cheapest of dropping a character of `a`, adding one of `b`, or replacing one by the
      // other, which is free when they are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours swapped cost one edit on top of the prefixes before both: for "lsit" and
      // "list", d[3][3] is d[1][1] + 1 = 1, and the equal "t" leaves the result at 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The options of one command as typed: "--port" and "-p" to whether it takes a value.
std::map<std::string, bool> OptionsOf(const CLI::App& cmd) {
  // Positionals such as FILE have neither long nor short names and stay out. The map is sorted, so
  // FirstMistake suggests the alphabetically first of equally near names.
  std::map<std::string, bool> names;
  for (const CLI::Option* opt : cmd.get_options()) {
    const bool value = opt->get_expected_max() != 0;  // a flag expects none
    for (const std::string& n : opt->get_lnames()) names["--" + n] = value;
    for (const std::string& n : opt->get_snames()) names["-" + n] = value;
  }
  return names;
}

// The mistakes a person makes most, found before the parser sees them, in
// one line each: an unknown option with the nearest known one, an option
// without its value, a number that is none. Empty when there is none.
// Before a command (`beforeCommand`) the scan ends at the first operand.
std::string FirstMistake(const CLI::App& cmd, const std::vector<std::string>& args,
                         std::size_t from, bool beforeCommand) {
  const std::map<std::string, bool> known = OptionsOf(cmd);
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;  // the rest are operands
    // An empty text and a lone "-" count as operands too; whether an operand is wanted is left to
    // the parser.
    if (arg.size() < 2 || arg[0] != '-') {
      if (beforeCommand) break;
      continue;
    }
    std::string name = arg;
    // Unset and empty differ: "--wait=" carries an empty value, which IsNumberFor refuses, while a
    // bare "--wait" looks for its value in the next argument.
    std::optional<std::string> value;
    if (arg.rfind("--", 0) == 0) {
      // Split at the first "=" only, so "--log=a=b" gives the value "a=b".
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);  // "-pCOM3": a short option with its value, or flags together
      const auto it = known.find(name);
      // In "-pCOM3" the first letter takes a value, so the rest, COM3, is that value. "-qv" goes
      // to the other branch, where it is read as several flags.
      if (it != known.end() && it->second) {
        value = arg.substr(2);
      } else {
        // Each letter after the dash must be a known option: "-vx" is answered with "unknown
        // option -x in -vx". A group that passes needs no further look here.
        for (std::size_t k = 1; k < arg.size(); ++k) {
          const std::string flag = std::string("-") + arg[k];
          if (known.count(flag) == 0) return "unknown option " + flag + " in " + arg;
        }
        continue;
      }
    }
    const auto it = known.find(name);
    if (it == known.end()) {
      std::string best;
      std::size_t bestDistance = 3;  // farther is no typo
      for (const auto& [candidate, takesValue] : known) {
        // Only long names are suggested. Any two short options are a single edit apart, so their
        // distance says nothing.
        if (candidate.rfind("--", 0) != 0) continue;
        const std::size_t d = Distance(name, candidate);
        // Starting from 3, only a distance of 1 or 2 yields a suggestion: "--prot" is one swap
        // from "--port".
        if (d < bestDistance) {
          bestDistance = d;
          best = candidate;
        }
      }
      return "unknown option " + name + (best.empty() ? "" : "; did you mean " + best + "?");
    }
    // A flag takes no value, so "--json=1" is refused here; a plain flag is done.
    if (!it->second) {
      if (value) return name + " takes no value, got '" + *value + "'";
      continue;
    }
    if (!value) {
      // The next argument is the value unless it looks like an option, a dash followed by
      // something other than a digit. "--wait -5" is thus told what --wait needs, not that its
      // value is absent. The cast keeps isdigit defined for bytes above 127.
      const bool next = i + 1 < args.size() &&
                        (args[i + 1].empty() || args[i + 1][0] != '-' || args[i + 1].size() == 1 ||
                         std::isdigit(static_cast<unsigned char>(args[i + 1][1])));
      if (!next) return name + " needs a value";
      // Moving `i` on keeps the value from being scanned again as an operand or an option.
      value = args[++i];
    }
    for (const NumberRule& rule : kNumberRules) {
      const bool same = name == rule.option;
      if (same && !IsNumberFor(rule, *value)) {
        return name + " needs " + rule.needs + ", got '" + *value + "'";
      }
    }
  }
  return {};
}

// The usage error puts its message on one line ahead of the help hint, so line breaks in CLI11's
// text become spaces and those at its end are dropped.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// Takes digits only, so signs, spaces and suffixes are refused. "0x1F" gives 1 * 16 + 15 = 31. A
// bare "0x" is too short to count as hex and fails on its x; a leading 0 without x stays decimal.
std::optional<std::uint32_t> ParseBaseAddress(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Checked before the arithmetic: 8 hex digits reach 0xFFFFFFFF and 10 decimal digits 9999999999,
  // so the 64-bit sum cannot overflow. Leading zeros count towards the length.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int d = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
  }
  // Only a decimal text can be too large at this point: 4294967295 passes, 4294967296 does not.
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Returns options with an empty error, or no options with the error and the command for the help
// hint. The first check that fails ends the work, so the order of the checks decides which of
// several mistakes is reported.
ParseResult ParseCliOptions(const std::vector<std::string>& args) {
  Parser p;
  // Top-level commands only; init and sync mean something only after records.
  const auto known = [&](const std::string& name) {
    for (const CLI::App* c :
         {p.list, p.info, p.flash, p.leaveDfu, p.station, p.records, p.report, p.dashboard}) {
      if (c->get_name() == name) return true;
    }
    return false;
  };
  // A first argument with a dash is left to the scan of the program's own options, and an empty
  // one to the parser.
  if (!args.empty() && !args[0].empty() && args[0][0] != '-' && !known(args[0])) {
    // The nearest command, as for a mistyped option ("flsh": flash).
    std::string best;
    std::size_t bestDistance = 3;  // farther is no typo
    for (const CLI::App* c :
         {p.list, p.info, p.flash, p.leaveDfu, p.station, p.records, p.report, p.dashboard}) {
      if (const std::size_t d = Distance(args[0], c->get_name()); d < bestDistance) {
        bestDistance = d;
        best = c->get_name();
      }
    }
    return {
        std::nullopt,
        "unknown command '" + args[0] + "'" + (best.empty() ? "" : "; did you mean " + best + "?"),
        ""};
  }
  if (!args.empty()) {
    CLI::App* cmd = nullptr;
    for (CLI::App* c :
         {p.list, p.info, p.flash, p.leaveDfu, p.station, p.records, p.report, p.dashboard}) {
      if (c->get_name() == args[0]) cmd = c;
    }
    // records init, records sync: the options are the subcommand's.
    std::size_t from = 1;
    // "records init --first-serial 5" has to be scanned against init's options, from the third
    // argument on. After any other word `cmd` stays records, and the parser reports the wrong or
    // missing subcommand.
    if (cmd == p.records && args.size() > 1) {
      for (CLI::App* c : {p.recordsInit, p.recordsSync}) {
        if (c->get_name() == args[1]) {
          cmd = c;
          from = 2;
        }
      }
    }
    const bool isCommand = cmd != nullptr;
    // Without a command the program's own options are scanned from the first argument. As this
    // runs before the parse, a mistake wins over a --help on the same line.
    const std::string mistake =
        FirstMistake(isCommand ? *cmd : p.app, args, isCommand ? from : 0, !isCommand);
    if (!mistake.empty()) return {std::nullopt, mistake, isCommand ? args[0] : ""};
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them reversed
  // CallForHelp derives from ParseError, so it must be caught first or --help would end as a usage
  // error.
  try {
    p.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // A fresh CliOptions, so nothing typed beside --help is handed on.
    CliOptions o;
    o.command = Command::kHelp;
    CLI::App* sel = p.Selected();
    o.helpText = sel ? sel->help(p.app.get_name()) : p.app.help();
    return {o, "", ""};
  } catch (const CLI::ParseError& e) {
    CLI::App* sel = p.Selected();
    std::string what = OneLine(e.what());
    // CLI11 words this for one argument and for several; both become "unexpected argument"
    // followed by what was not expected.
    for (const char* wordy : {"The following arguments were not expected: ",
                              "The following argument was not expected: "}) {
      if (what.rfind(wordy, 0) == 0)
        what = "unexpected argument " + what.substr(std::strlen(wordy));
    }
    return {std::nullopt, what, sel ? sel->get_name() : std::string()};
  }
  // The checks below write their results into this copy, while `p` keeps the texts as typed.
  CliOptions o = p.o;
  // Tested before the command is looked up, since --version may come without one.
  if (p.version) {
    o.command = Command::kVersion;
    return {o, "", ""};
  }
  CLI::App* sel = p.Selected();
  if (sel == nullptr) return {std::nullopt, "no command given", ""};
  if (sel == p.list) o.command = Command::kList;
  if (sel == p.info) o.command = Command::kInfo;
  if (sel == p.flash) o.command = Command::kFlash;
  if (sel == p.leaveDfu) o.command = Command::kLeaveDfu;
  if (sel == p.station) o.command = Command::kStation;
  if (sel == p.recordsInit) o.command = Command::kRecordsInit;
  if (sel == p.recordsSync) o.command = Command::kRecordsSync;
  if (sel == p.report) o.command = Command::kReport;
  if (sel == p.dashboard) o.command = Command::kDashboard;
  // get_name gives only "init" or "sync"; with the parent in front, the hint names a command that
  // can be run: 'brevant-cli records init --help'.
  const std::string selName =
      sel == p.recordsInit || sel == p.recordsSync ? "records " + sel->get_name() : sel->get_name();
  // Reads one optional number and returns the error text, empty when all is well. An empty `text`
  // means not given and leaves `out` unset.
  const auto number = [&](const std::string& text, const char* option,
                          std::optional<std::uint64_t>& out) -> std::string {
    if (text.empty()) return {};
    const std::optional<std::uint64_t> n = ParseSerialFileText(text);
    // A trailing newline is refused here whatever ParseSerialFileText makes of it. The bound is
    // that of a signed 64-bit integer: 9223372036854775808 would still fit `out` but is refused.
    if (!n || text.back() == '\n' || *n > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::string(option) + " needs a whole number from 0 to 9223372036854775807, got '" +
             text + "'";
    }
    out = n;
    return {};
  };
  // Runs for any command, as the texts stay empty unless records init or report filled them. The
  // tuples hold references, so a number lands directly in `o`.
  for (const auto& [text, option, out] :
       {std::tuple<const std::string&, const char*, std::optional<std::uint64_t>&>{
            p.firstSerialText, "--first-serial", o.firstSerial},
        {p.lastSerialText, "--last-serial", o.lastSerial},
        {p.serialText, "--serial", o.serial}}) {
    if (std::string e = number(text, option, out); !e.empty()) return {std::nullopt, e, selName};
  }
  if (sel == p.report && o.reportBy != "hour" && o.reportBy != "station" && o.reportBy != "port" &&
      o.reportBy != "lot") {
    return {std::nullopt, "--by needs hour, station, port or lot, got '" + o.reportBy + "'",
            selName};
  }
  // The rule in kNumberRules has an upper bound only, so "--shift 0" gets past FirstMistake and is
  // refused here.
  if (sel == p.dashboard && (o.shiftHours < 1 || o.shiftHours > 24)) {
    return {std::nullopt,
            "--shift needs a whole number of hours from 1 to 24, got '" +
                std::to_string(o.shiftHours) + "'",
            selName};
  }
  if (sel == p.dashboard && (o.retireHours < 1 || o.retireHours > 720)) {
    return {std::nullopt,
            "--retire needs a whole number of hours from 1 to 720, got '" +
                std::to_string(o.retireHours) + "'",
            selName};
  }
  if (sel == p.report && o.serial && !o.image.empty()) {
    return {std::nullopt, "--serial and --image do not go together", selName};
  }
  // A SHA-256 is 32 bytes, hence 64 hex digits. Either letter case is accepted, and the text is
  // passed on as typed.
  if (sel == p.report && !o.image.empty() &&
      (o.image.size() != 64 ||
       o.image.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
    return {std::nullopt, "--image needs a SHA-256 of 64 hex digits, got '" + o.image + "'",
            selName};
  }
  // Only flash defines this option. With none typed the lookup is skipped, as an empty text would
  // not be found in the map.
  if (sel == p.flash && !p.progressText.empty()) {
    static const std::map<std::string, ProgressStyle> kStyles = {{"auto", ProgressStyle::kAuto},
                                                                 {"bar", ProgressStyle::kBar},
                                                                 {"lines", ProgressStyle::kLines},
                                                                 {"none", ProgressStyle::kNone}};
    const auto style = kStyles.find(p.progressText);
    if (style == kStyles.end()) {
      return {std::nullopt,
              "--progress needs auto, bar, lines or none, got '" + p.progressText + "'", selName};
    }
    o.progress = style->second;
  }
  if (sel == p.report && o.json && o.csv) {
    return {std::nullopt, "--json and --csv do not go together", selName};
  }
  const bool ports = sel == p.flash || sel == p.station;
  // The first port doubles as the single port, the field leave-dfu fills directly and the last
  // check below reads.
  if (ports && !o.ports.empty()) o.port = o.ports.front();
  if (ports && !o.recipePath.empty()) {
    // The recipe decides what a board gets: none of it from the command line.
    for (const CLI::Option* opt : sel->get_options()) {
      // count() is 0 for an option that was not typed. get_name gives the long name even when "-p"
      // was typed, which is why kBesideRecipe lists long names only; for the positional it gives
      // "FILE".
      if (opt->count() == 0 || kBesideRecipe.count(opt->get_name()) != 0) continue;
      if (opt->get_name() == "FILE") {
        return {std::nullopt, "the recipe names the image: give no FILE beside --recipe",
                sel->get_name()};
      }
      return {std::nullopt,
              opt->get_name() + " cannot be given beside --recipe (the recipe decides); only " +
                  (sel == p.flash ? kBesideRecipeFlashText : kBesideRecipeText) + " can",
              sel->get_name()};
    }
  } else if (ports && o.file.empty()) {
    return {std::nullopt, "FILE is required", sel->get_name()};
  }
  if (ports) {
    // Each port is compared with those before it, so in {A, B, A} the third is reported. The names
    // are compared as typed.
    for (std::size_t i = 0; i < o.ports.size(); ++i) {
      if (o.ports[i].empty()) return {std::nullopt, "--port needs a port", sel->get_name()};
      for (std::size_t j = 0; j < i; ++j) {
        if (o.ports[j] == o.ports[i]) {
          return {std::nullopt, "port " + o.ports[i] + " is given twice", sel->get_name()};
        }
      }
    }
  }
  // An empty text leaves o.base at its default. An address that cannot be read is an error and
  // never falls back to that default.
  if (!p.baseText.empty()) {
    const std::optional<std::uint32_t> base = ParseBaseAddress(p.baseText);
    if (!base) {
      return {std::nullopt,
              "--base needs an address from 0 to 0xFFFFFFFF (decimal or 0x hex), got '" +
                  p.baseText + "'",
              sel->get_name()};
    }
    o.base = *base;
  }
  // ParseStampSpec gives either a spec or the error to show. o.stamp must be set here, before the
  // two checks below ask for it.
  if (!p.stampText.empty()) {
    StampSpecParse stamp = ParseStampSpec(p.stampText);
    if (!stamp.spec) return {std::nullopt, stamp.error, sel->get_name()};
    o.stamp = stamp.spec;
  }
  // A stamp needs a source of numbers, the serial file or the store's pool. The reverse holds for
  // the file only: --records without --stamp is fine, since it also keeps the attempts' records.
  if (o.stamp && o.serialFile.empty() && o.recordsUrl.empty()) {
    return {std::nullopt, "--stamp needs --serial-file or --records", sel->get_name()};
  }
  if (!o.stamp && !o.serialFile.empty()) {
    return {std::nullopt, "--serial-file needs --stamp", sel->get_name()};
  }
  // Covers --records as well as the URL operand of records init and sync. Only the form of the URL
  // is looked at.
  if (!o.recordsUrl.empty()) {
    const records::RecordsUrlParse url = records::ParseRecordsUrl(o.recordsUrl);
    if (!url.url) return {std::nullopt, url.error, selName};
  }
  // Reached by "--expect ''" or "--expect=", which FirstMistake lets pass because a value, though
  // empty, was given.
  for (const std::string& pattern : o.expect) {
    if (pattern.empty()) return {std::nullopt, "--expect needs a pattern", sel->get_name()};
  }
  // Station alone has this limit, as a board is started there with the key of its port's number;
  // flash takes more.
  if (sel == p.station && o.ports.size() > 9) {
    return {std::nullopt, "a station takes at most 9 ports (one number key each)", sel->get_name()};
  }
  // Mainly for leave-dfu: "--port ''" satisfies CLI11's required() but names nothing. For flash
  // and station the loop above has already refused an empty entry.
  if (o.port.empty() && (ports || sel == p.leaveDfu)) {
    return {std::nullopt, "--port needs a port", sel->get_name()};
  }
  return {o, "", ""};
}

// The space belongs to the command's name, so the hint reads 'brevant-cli flash --help' with one
// and 'brevant-cli --help' without.
std::string UsageErrorText(const ParseResult& r) {
  const std::string cmd = r.helpCommand.empty() ? "" : r.helpCommand + " ";
  return "brevant-cli: " + r.error + "\nRun 'brevant-cli " + cmd + "--help' for more.\n";
}

// Builds a whole Parser just for its help; nothing is parsed, so this is the program's own text
// with the footer set in the constructor.
std::string CliUsage() {
  Parser p;
  return p.app.help();
}

}  // namespace brevant::cli
