/*
 * Joins a usage error and the matching help command into the two lines a user sees.
 */
#include "cli/options/usage_error.h"

namespace brevant::cli {

std::string UsageErrorText(const std::string& error, const std::string& helpCommand) {
  const std::string cmd = helpCommand.empty() ? "" : helpCommand + " ";
  return "brevant-cli: " + error + "\nRun 'brevant-cli " + cmd + "--help' for more.\n";
}

}  // namespace brevant::cli
