/*
 * Scans the raw arguments from left to right against the options registered for one command and
 * returns the text of the first mistake. FirstMistake takes a name table from OptionsOf, splits
 * each argument into name and value, then checks that the name is known, that a value is there
 * when needed and that a number fits its rule. NameDistance picks the suggestion for an unknown
 * name.
 */
#include "cli/options/usage_mistakes.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>

namespace brevant::cli {
namespace {

// Whether `text` is a number of the rule's kind, 0 or more (and small enough
// for its field and the rule's bound).
bool IsNumberFor(const NumberRule& rule, const std::string& text) {
  // Nine characters at most, a point included, keep a whole number at or below 999999999, which
  // fits 32 bits.
  if (text.empty() || text.size() > 9) return false;
  bool digits = false;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !rule.whole && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A lone "." has no digit and fails here; a value equal to the bound passes.
  return digits && (rule.max == 0 || std::strtod(text.c_str(), nullptr) <= rule.max);
}

// The options of one command as typed: "--port" and "-p" to whether it takes a value.
std::map<std::string, bool> OptionsOf(const CLI::App& cmd) {
  std::map<std::string, bool> names;
  for (const CLI::Option* opt : cmd.get_options()) {
    const bool value = opt->get_expected_max() != 0;  // a flag expects none
    for (const std::string& n : opt->get_lnames()) names["--" + n] = value;
    for (const std::string& n : opt->get_snames()) names["-" + n] = value;
  }
  return names;
}

}  // namespace

std::size_t NameDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`, so the
  // last cell is the answer.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours: "--prot" against "--port" costs 1 here, where two substitutions
      // would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string FirstMistake(const CLI::App& cmd, const std::vector<std::string>& args,
                         std::size_t from, bool beforeCommand,
                         const std::vector<NumberRule>& rules) {
  const std::map<std::string, bool> known = OptionsOf(cmd);
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;  // the rest are operands
    if (arg.size() < 2 || arg[0] != '-') {
      if (beforeCommand) break;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (arg.rfind("--", 0) == 0) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);  // "-pCOM3": a short option with its value, or flags together
      const auto it = known.find(name);
      if (it != known.end() && it->second) {
        value = arg.substr(2);
      } else {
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
      // Distances 0 to 2 can win. On a tie the strict comparison below keeps the name that sorts
      // first in the map.
      std::size_t bestDistance = 3;  // farther is no typo
      for (const auto& [candidate, takesValue] : known) {
        if (candidate.rfind("--", 0) != 0) continue;
        const std::size_t d = NameDistance(name, candidate);
        if (d < bestDistance) {
          bestDistance = d;
          best = candidate;
        }
      }
      return "unknown option " + name + (best.empty() ? "" : "; did you mean " + best + "?");
    }
    if (!it->second) {
      if (value) return name + " takes no value, got '" + *value + "'";
      continue;
    }
    if (!value) {
      // A lone "-" and a dash followed by a digit count as values, so "-5" reaches the number rule
      // and gets its message, while "--port --other" is told that a value is missing.
      const bool next = i + 1 < args.size() &&
                        (args[i + 1].empty() || args[i + 1][0] != '-' || args[i + 1].size() == 1 ||
                         std::isdigit(static_cast<unsigned char>(args[i + 1][1])));
      if (!next) return name + " needs a value";
      // Stepping over the value keeps it from being read as an operand, which would end the scan
      // before a command.
      value = args[++i];
    }
    for (const NumberRule& rule : rules) {
      const bool same = name == rule.option;
      if (same && !IsNumberFor(rule, *value)) {
        return name + " needs " + rule.needs + ", got '" + *value + "'";
      }
    }
  }
  return {};
}

}  // namespace brevant::cli
