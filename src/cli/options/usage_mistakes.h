#pragma once
// The mistakes a person makes most on brevant-cli's command line, found
// before the parser sees them so that each is said in one line: an unknown
// option with the nearest known one, an option without its value, a number
// that is none.

#include <cstddef>
#include <string>
#include <vector>

#include "cli/options/cli11_app.h"

namespace brevant::cli {

// How a numeric option's value must look, in the words of its error. Each
// is declared beside its option (port_options.h, the commands' options).
struct NumberRule {
  const char* option;  // "--connect-timeout"
  const char* needs;   // "a whole number of milliseconds"
  bool whole;
  double max;  // 0: no bound beyond the field's size
};

// The edit distance of two names, a swap of neighbours counting one.
std::size_t NameDistance(const std::string& a, const std::string& b);

// The first mistake in `args` from `from` on against the options of
// `command`, with `rules` for the numbers; empty when there is none. Before
// a command (`beforeCommand`) the scan ends at the first operand.
std::string FirstMistake(const CLI::App& command, const std::vector<std::string>& args,
                         std::size_t from, bool beforeCommand,
                         const std::vector<NumberRule>& rules);

}  // namespace brevant::cli
