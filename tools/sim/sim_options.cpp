/*
 * Turns the command line into a SimOptions value, whose nested DeviceConfig later sets up the
 * simulated device, and holds the usage text. The parser walks the arguments once, left to right,
 * and small lambdas that share its loop index and current name fetch each option's value. Numbers
 * go through one strict converter, so a bad value ends parsing with an error that names the
 * option. Nothing is printed or opened here; main acts on the result.
 */
#include "sim_options.h"

#include <charconv>
#include <optional>

namespace brevant::sim {
namespace {

// Accepts decimal, or hexadecimal after 0x or 0X, and gives nullopt unless the whole text is a
// number no greater than `max`. So "0x1F" gives 31 and "010" gives 10, while "12ms", "-1", "+5"
// and " 7" are refused.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
  int base = 10;
  // std::from_chars does not accept a 0x prefix itself, so it is cut off here. A bare "0x" is too
  // short to match, stays decimal and fails below at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end check refuses trailing characters, which from_chars alone would leave unread. Text
  // beyond 32 bits, such as 4294967296, already comes back as an error in `ec`, so `max` matters
  // only for tighter limits.
  if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// As a limit this lets through every value that fits in 32 bits.
constexpr std::uint32_t kAny = 0xFFFFFFFF;

}  // namespace

// Stops at the first bad argument. When a value option is repeated, the last one wins; a flag,
// once set, cannot be cleared by a later argument.
ParsedOptions ParseSimOptions(const std::vector<std::string_view>& args) {
  ParsedOptions result;
  SimOptions& o = result.options;
  DeviceConfig& d = o.device;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inlineValue;
    // Splits at the first '=', so "--link=/tmp/a=b" gives the name "--link" and the value
    // "/tmp/a=b". Short options are not split: "-h=1" stays whole and ends up as an unknown
    // option.
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Returns a copy of the shared result, so each branch can leave the parser with `return
    // fail(...)`. By now `name` has lost any inline value, which keeps that value out of the
    // message.
    auto fail = [&](std::string why) {
      result.ok = false;
      result.error = std::string(name) + ": " + why;
      return result;
    };
    // Refuses any inline value, even the empty one in "--once=", and then leaves the target as it
    // was.
    auto flag = [&](bool& target) {
      if (inlineValue) return false;
      target = true;
      return true;
    };
    // An inline value comes first, even when empty. Otherwise the next argument is taken whatever
    // it looks like, so "--link --once" makes "--once" the path. Advancing `i` keeps the loop from
    // parsing that argument again, and is why a branch must call this only once.
    auto value = [&]() -> std::optional<std::string_view> {
      if (inlineValue) return inlineValue;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // A missing value and a malformed one both come back as nullopt, so callers report them with
    // the same message.
    auto number = [&](std::uint32_t max) -> std::optional<std::uint32_t> {
      const auto text = value();
      if (!text) return std::nullopt;
      return ParseNumber(*text, max);
    };

    if (name == "--help" || name == "-h") {
      // Parsing goes on after this flag, so "--help --bogus" is still an error.
      if (!flag(o.help)) return fail("takes no value");
    } else if (name == "--link" || name == "--report" || name == "--dump" ||
               name == "--exec-text" || name == "--exec-repeat-text") {
      const auto text = value();
      if (!text) return fail("needs a value");
      const bool execText = name == "--exec-text" || name == "--exec-repeat-text";
      // An empty path means "not requested" to main, so it is refused here. Empty execute texts
      // are let through: for the repeated one, empty stands for the same text as the first.
      if (!execText && text->empty()) return fail("needs a path");
      // The last arm catches whichever name is left, so a name added to the condition above needs
      // its own arm here too.
      std::string& target = name == "--link"        ? o.linkPath
                            : name == "--report"    ? o.reportPath
                            : name == "--dump"      ? o.dumpPath
                            : name == "--exec-text" ? d.execText
                                                    : d.execRepeatText;
      target = std::string(*text);
    } else if (name == "--order") {
      const auto text = value();
      // An empty optional equals no string, so a missing value falls through to the error below.
      if (text == "exec-first") {
        d.order = ReplyOrder::kExecFirst;
      } else if (text == "dfu-first") {
        d.order = ReplyOrder::kDfuFirst;
      } else {
        return fail("expects exec-first or dfu-first");
      }
    } else if (name == "--baud") {
      const auto n = number(kAny);
      if (!n) return fail("expects a number");
      o.baud = *n;
    } else if (name == "--erase-ms" || name == "--write-ms" || name == "--dfu-on-ms") {
      const auto n = number(kAny);
      if (!n) return fail("expects a number of milliseconds");
      (name == "--erase-ms" ? d.eraseMs : name == "--write-ms" ? d.writeMs : d.dfuOnMs) = *n;
    } else if (name == "--fail-write-at" || name == "--drop-reply-at" ||
               name == "--corrupt-reply-at" || name == "--dup-ack-at" ||
               name == "--exec-again-at" || name == "--exec-after-ack-at") {
      // Index 0 is a real block, the first after an erase; only an unset optional means that the
      // fault is off.
      const auto n = number(kAny);
      if (!n) return fail("expects a block index");
      (name == "--fail-write-at"      ? d.failWriteAt
       : name == "--drop-reply-at"    ? d.dropReplyAt
       : name == "--corrupt-reply-at" ? d.corruptReplyAt
       : name == "--dup-ack-at"       ? d.dupAckAt
       : name == "--exec-again-at"    ? d.execAgainAt
                                      : d.execAfterAckAt) = *n;
    } else if (name == "--refuse-addr") {
      // The limit is the last address of the 64 KiB flash, so 65536 is refused. Block alignment is
      // not checked.
      const auto n = number(0xFFFF);
      if (!n) return fail("expects a block address (0 to 0xFFFF)");
      d.refuseAddr = *n;
    } else if (name == "--late-erase-reply") {
      const auto n = number(kAny);
      if (!n) return fail("expects a number of milliseconds");
      d.lateEraseReplyMs = *n;
    } else if (name == "--exec-repeat-ms") {
      const auto n = number(kAny);
      if (!n) return fail("expects a number of milliseconds");
      d.execRepeatMs = *n;
    } else if (name == "--exec-delay") {
      const auto n = number(kAny);
      if (!n) return fail("expects a number of milliseconds");
      d.execDelayMs = *n;
    } else if (name == "--stray-ack") {
      if (!flag(d.strayAck)) return fail("takes no value");
    } else if (name == "--sysmode") {
      // The limit makes the narrowing below lossless: 256 is an error instead of wrapping to 0.
      const auto n = number(0xFF);
      if (!n) return fail("expects a mode byte (0 to 255)");
      d.sysMode = static_cast<std::uint8_t>(*n);
    } else if (name == "--fail-erase") {
      if (!flag(d.failErase)) return fail("takes no value");
    } else if (name == "--silent") {
      if (!flag(d.silent)) return fail("takes no value");
    } else if (name == "--noise") {
      if (!flag(d.noise)) return fail("takes no value");
    } else if (name == "--in-dfu") {
      if (!flag(d.startInDfu)) return fail("takes no value");
    } else if (name == "--version") {
      if (!flag(o.version)) return fail("takes no value");
    } else if (name == "--once") {
      if (!flag(d.once)) return fail("takes no value");
    } else if (name == "--verbose") {
      if (!flag(o.verbose)) return fail("takes no value");
    } else {
      // Stray words without dashes land here too, since there are no positional arguments.
      return fail("unknown option");
    }
  }
  result.ok = true;
  return result;
}

// The defaults quoted here are plain text, so they must be changed together with the initializers
// in DeviceConfig. The text ends with its own newline because main prints it without adding one.
std::string SimUsage() {
  return "usage: brevant-sim [options]\n"
         "Plays the device on a pseudo-terminal; prints the port's path as the first line.\n"
         "  --link PATH             also make PATH a symlink to the port (removed on exit)\n"
         "  --order ORDER           exec-first (default) or dfu-first: order of the replies\n"
         "                          to the first DFU on frame\n"
         "  --exec-text TEXT        execute text (default SIM-1.0; cut or zero-padded to 16)\n"
         "  --sysmode M             send a system-mode frame with mode M after the execute text\n"
         "  --baud N                line rate for pacing, 10 bits a byte (default 115200; 0: "
         "none)\n"
         "  --dfu-on-ms N           delay of the replies to DFU on (default 0)\n"
         "  --erase-ms N            delay of the erase reply (default 20)\n"
         "  --write-ms N            delay of each block's reply (default 1)\n"
         "  --fail-erase            answer every erase with a failure\n"
         "  --fail-write-at N       answer block N (from 0 after an erase) with a failure\n"
         "  --drop-reply-at N       send no reply to block N\n"
         "  --corrupt-reply-at N    send the reply to block N with a wrong checksum\n"
         "  --dup-ack-at N          store block N and acknowledge it twice\n"
         "  --refuse-addr ADDR      answer every block at address ADDR with a failure\n"
         "  --exec-again-at N       restart at block N: store nothing, send the execute\n"
         "                          information again\n"
         "  --exec-after-ack-at N   restart right after acknowledging block N (stored): send\n"
         "                          the execute information, and store no block after it\n"
         "  --stray-ack             send a block acknowledgement nobody asked for, 50 ms\n"
         "                          after the first execute information\n"
         "  --late-erase-reply MS   send an erase acknowledgement nobody asked for, MS ms\n"
         "                          after the first DFU on (a late reply of an earlier run)\n"
         "  --exec-delay MS         send the execute information MS ms after the DFU on\n"
         "                          replies' delay\n"
         "  --exec-repeat-ms MS     send the execute information again MS ms after the\n"
         "                          first DFU on (a restart before the erase)\n"
         "  --exec-repeat-text TEXT the text of that second one (default: the first's)\n"
         "  --silent                never answer\n"
         "  --noise                 send a few garbage bytes (never 0xAA) before each reply\n"
         "  --in-dfu                start in DFU mode, as a device left there by an earlier\n"
         "                          update: DFU on is answered without execute information\n"
         "  --once                  exit after the DFU off reply has been sent\n"
         "  --report FILE           write a JSON report on exit\n"
         "  --dump FILE             write the written span of the flash on exit\n"
         "  --verbose               trace every frame on standard error\n"
         "  --version               print the version and exit\n"
         "Block faults strike once, at the first block of that index.\n"
         "Ends with SIGTERM or SIGINT (exit code 0).\n";
}

}  // namespace brevant::sim
