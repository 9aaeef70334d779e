#include "cli/options/command_parser.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>

#include "cli/options/help_texts.h"
#include "update/board_failure.h"

namespace brevant::cli {
namespace {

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

  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_positional() || opt->get_type_size() == 0) return {};
    const std::string& name = opt->get_option_text();
    return " " + (name.empty() ? opt->get_type_name() : name);
  }
};

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// CLI11 reports through exceptions; they stay inside this file.
struct CommandParser::Impl {
  CLI::App app{"brevant-cli: list the ports, describe a firmware file, flash it into a device.",
               "brevant-cli"};
  bool version = false;
  std::vector<CLI::App*> commands;  // in the order of the help
  struct Sub {
    CLI::App* parent;
    CLI::App* command;
  };
  std::vector<Sub> subcommands;
  std::vector<std::pair<const CLI::App*, UsageCheck>> checks;
  std::vector<NumberRule> numberRules;

  Impl() {
    // Set before the commands are added: each takes the program's formatter.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.add_flag("-V,--version", version, "Print the version and exit");
    app.require_subcommand(0, 1);
    app.footer(std::string(kPortText) + kFileText +
               "Run 'brevant-cli COMMAND --help' for the options of a command.\n\n" +
               ExitCodesHelp());
  }

  CLI::App* Command(const std::string& name) const {
    for (CLI::App* c : commands) {
      if (c->get_name() == name) return c;
    }
    return nullptr;
  }

  // The command parsed, the innermost.
  CLI::App* Selected() const {
    for (const Sub& s : subcommands) {
      if (s.command->parsed()) return s.command;
    }
    for (CLI::App* c : commands) {
      if (c->parsed()) return c;
    }
    return nullptr;
  }

  // The command as its help is asked for: "records init".
  std::string FullName(const CLI::App& command) const {
    for (const Sub& s : subcommands) {
      if (s.command == &command) return s.parent->get_name() + " " + command.get_name();
    }
    return command.get_name();
  }
};

CommandParser::CommandParser() : impl_(std::make_unique<Impl>()) {}
CommandParser::~CommandParser() = default;

CLI::App& CommandParser::AddCommand(const std::string& name, const std::string& description,
                                    UsageCheck check) {
  CLI::App* command = impl_->app.add_subcommand(name, description)->group("Commands");
  impl_->commands.push_back(command);
  if (check) impl_->checks.emplace_back(command, std::move(check));
  return *command;
}

CLI::App& CommandParser::AddSubcommand(CLI::App& parent, const std::string& name,
                                       const std::string& description, UsageCheck check) {
  CLI::App* command = parent.add_subcommand(name, description);
  impl_->subcommands.push_back({&parent, command});
  if (check) impl_->checks.emplace_back(command, std::move(check));
  return *command;
}

void CommandParser::AddNumberRule(const NumberRule& rule) {
  impl_->numberRules.push_back(rule);
}

std::string CommandParser::Help() const {
  return impl_->app.help();
}

ParseOutcome CommandParser::Parse(const std::vector<std::string>& args) {
  Impl& p = *impl_;
  ParseOutcome out;
  if (!args.empty() && !args[0].empty() && args[0][0] != '-' && !p.Command(args[0])) {
    // The nearest command, as for a mistyped option ("flsh": flash).
    std::string best;
    std::size_t bestDistance = 3;  // farther is no typo
    for (const CLI::App* c : p.commands) {
      if (const std::size_t d = NameDistance(args[0], c->get_name()); d < bestDistance) {
        bestDistance = d;
        best = c->get_name();
      }
    }
    out.error =
        "unknown command '" + args[0] + "'" + (best.empty() ? "" : "; did you mean " + best + "?");
    return out;
  }
  if (!args.empty()) {
    CLI::App* cmd = p.Command(args[0]);
    // records init, records sync: the options are the subcommand's.
    std::size_t from = 1;
    if (cmd != nullptr && args.size() > 1) {
      for (const Impl::Sub& s : p.subcommands) {
        if (s.parent == cmd && s.command->get_name() == args[1]) {
          cmd = s.command;
          from = 2;
        }
      }
    }
    const bool isCommand = cmd != nullptr;
    const std::string mistake = FirstMistake(isCommand ? *cmd : p.app, args, isCommand ? from : 0,
                                             !isCommand, p.numberRules);
    if (!mistake.empty()) {
      out.error = mistake;
      if (isCommand) out.helpCommand = args[0];
      return out;
    }
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them reversed
  try {
    p.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CLI::App* sel = p.Selected();
    out.help = sel ? sel->help(p.app.get_name()) : p.app.help();
    return out;
  } catch (const CLI::ParseError& e) {
    CLI::App* sel = p.Selected();
    std::string what = OneLine(e.what());
    for (const char* wordy : {"The following arguments were not expected: ",
                              "The following argument was not expected: "}) {
      if (what.rfind(wordy, 0) == 0)
        what = "unexpected argument " + what.substr(std::strlen(wordy));
    }
    out.error = what;
    if (sel) out.helpCommand = sel->get_name();
    return out;
  }
  if (p.version) {
    out.version = true;
    return out;
  }
  const CLI::App* sel = p.Selected();
  if (sel == nullptr) {
    out.error = "no command given";
    return out;
  }
  for (const auto& [command, check] : p.checks) {
    if (command != sel) continue;
    if (std::string error = check(*sel); !error.empty()) {
      out.error = std::move(error);
      out.helpCommand = p.FullName(*sel);
      return out;
    }
  }
  out.command = sel;
  return out;
}

}  // namespace brevant::cli
