#include "cli/flash/flash_options.h"

#include <CLI/CLI.hpp>

#include <map>
#include <memory>

#include "cli/options/command_parser.h"
#include "cli/options/finite_number.h"
#include "cli/options/help_texts.h"
#include "update/board_failure.h"

namespace brevant::cli {
namespace {

// --wait: up to a day. --read-interval: well inside the time a block's reply
// may take (kBlockGuardMs), or every run would end with "no reply".
constexpr double kMaxWaitSeconds = 86400;
constexpr double kMaxReadIntervalMs = 200;
constexpr NumberRule kReadIntervalRule = {
    "--read-interval", "a whole number of milliseconds from 0 to 200", true, kMaxReadIntervalMs};
constexpr NumberRule kWaitRule = {"--wait", "a number of seconds from 0 to 86400", false,
                                  kMaxWaitSeconds};
// What may be given beside --recipe, in the words of the error.
constexpr const char* kBesideRecipeText =
    "-p, --station, --operator, --json, --progress, -q and -v";

struct FlashTexts : BoardRunTexts {
  std::string progress;  // --progress
};

std::string ProgressUsageError(const std::string& text, ProgressStyle& progress) {
  if (text.empty()) return {};
  static const std::map<std::string, ProgressStyle> kStyles = {{"auto", ProgressStyle::kAuto},
                                                               {"bar", ProgressStyle::kBar},
                                                               {"lines", ProgressStyle::kLines},
                                                               {"none", ProgressStyle::kNone}};
  const auto style = kStyles.find(text);
  if (style == kStyles.end())
    return "--progress needs auto, bar, lines or none, got '" + text + "'";
  progress = style->second;
  return {};
}

}  // namespace

CLI::App& AddFlashCommand(CommandParser& parser, FlashOptions& o) {
  auto texts = std::make_shared<FlashTexts>();
  CLI::App& flash = parser.AddCommand(
      "flash", "Flash a firmware file into the device on a port",
      [&o, texts](const CLI::App& command) {
        if (std::string e = ProgressUsageError(texts->progress, o.progress); !e.empty()) return e;
        return BoardRunUsageError(command, o, *texts, kBesideRecipeText);
      });
  parser.AddNumberRule(kConnectTimeoutRule);
  parser.AddNumberRule(kReadIntervalRule);
  parser.AddNumberRule(kWaitRule);
  AddFileOrRecipeOperand(flash, o);
  AddRecipeOption(flash, o, "--operator, --json, --progress, -q and -v may be\ngiven");
  AddPortsOption(flash, o,
                 "The device's serial port; repeat it to flash several\n"
                 "boards at once");
  AddJsonFlag(flash, o.json, "Print the outcome as one JSON object");
  AddQuietVerboseOptions(flash, o);
  AddConnectTimeoutOption(flash, o);
  flash
      .add_option("--progress", texts->progress,
                  "How the transfer's progress is shown: auto (the\n"
                  "default: the bar on a terminal, lines elsewhere),\n"
                  "bar (redrawn in place), lines (one line per 10 %,\n"
                  "for a log) or none (the steps and the outcome only)")
      ->option_text("HOW");
  AddRawOption(flash, o);
  AddBaseOption(flash, texts->base);
  flash
      .add_option("--wait", o.waitSeconds,
                  "Wait up to SECONDS (0 to 86400, a fraction allowed)\n"
                  "for a port that is not there yet (a board being\n"
                  "plugged in), then flash it")
      ->option_text("SECONDS")
      ->check(FiniteNumberIn(0, kMaxWaitSeconds));
  AddLogOption(flash, o,
               "Append one JSON line per board to FILE: time, port\n"
               "and its stable name, execute text, file, size,\n"
               "checksum, result, exit code, seconds");
  AddIdentityOptions(flash, o, texts->stamp);
  AddRecordsOption(flash, o);
  AddRecordTagOptions(flash, o);
  flash.add_flag("--stay-in-dfu", o.stayInDfu,
                 "Leave the device in DFU mode after the update\n"
                 "(default: switch it off so the new firmware runs)");
  flash
      .add_option("--read-interval", o.readIntervalMs,
                  "Read the port every MS milliseconds, a whole number\n"
                  "from 0 to 200 (default 0: bytes as soon as they\n"
                  "arrive)")
      ->option_text("MS")
      ->check(FiniteNumberIn(0, kMaxReadIntervalMs));
  flash.footer(std::string(kPortText) + kFileText + "\n" +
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
  return flash;
}

}  // namespace brevant::cli
