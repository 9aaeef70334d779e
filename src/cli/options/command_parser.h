#pragma once
// brevant-cli's parser: the program's own options (-h, -V, its help's
// footer) and its commands, each added by the folder of the command with its
// options (flash/flash_options.h, ...) from the shared groups of this folder
// (port, image, identity and stamp, records, output, recipe). A parse gives
// the command given, its --help, --version, or the usage error in one line.
// CLI11 stays inside the options' .cpp files.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options/cli11_app.h"
#include "cli/options/usage_mistakes.h"

namespace brevant::cli {

// What a command checks once it is the one given: it completes its options
// from what was typed and returns the usage error (empty: none).
using UsageCheck = std::function<std::string(const CLI::App& command)>;

struct ParseOutcome {
  // The command given (for `records init`, init); none with --version or
  // the program's own --help.
  const CLI::App* command = nullptr;
  bool version = false;
  std::optional<std::string> help;  // --help: the help of the command it was given to
  std::string error;                // a usage error, one line; empty: none
  std::string helpCommand;          // the command whose help to point to, or empty
};

class CommandParser {
 public:
  CommandParser();
  ~CommandParser();
  CommandParser(const CommandParser&) = delete;
  CommandParser& operator=(const CommandParser&) = delete;

  // A command, listed in the program's help in the order added; `check`
  // runs when it is the one given.
  CLI::App& AddCommand(const std::string& name, const std::string& description,
                       UsageCheck check = {});
  // A command under `parent` (records init); its errors name both.
  CLI::App& AddSubcommand(CLI::App& parent, const std::string& name, const std::string& description,
                          UsageCheck check = {});
  // How a numeric option's value must look, checked before the parse.
  void AddNumberRule(const NumberRule& rule);

  ParseOutcome Parse(const std::vector<std::string>& args);
  // The program's help, as --help prints it.
  std::string Help() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevant::cli
