#include "cli/options/recipe_options.h"

#include <CLI/CLI.hpp>

#include <set>

namespace brevant::cli {
namespace {

// What may be given beside --recipe: where, who and how it is shown.
const std::set<std::string> kBesideRecipe = {"--port",   "--station", "--operator",
                                             "--json",   "--quiet",   "--verbose",
                                             "--recipe", "--help",    "--progress"};

}  // namespace

void AddRecipeOption(CLI::App& cmd, RecipeOptions& o, const char* besideTail) {
  cmd.add_option("--recipe", o.recipePath,
                 "Take the image and what decides what a board gets\n"
                 "from the [recipe] section of FILE (image, sha256,\n"
                 "base, expect, stamp, stamp-over, serial-file,\n"
                 "retries, lot, log, records); beside it only -p,\n" +
                     std::string(besideTail))
      ->option_text("FILE");
}

std::string BesideRecipeUsageError(const CLI::App& command, const char* besideText) {
  // The recipe decides what a board gets: none of it from the command line.
  for (const CLI::Option* opt : command.get_options()) {
    if (opt->count() == 0 || kBesideRecipe.count(opt->get_name()) != 0) continue;
    if (opt->get_name() == "FILE")
      return "the recipe names the image: give no FILE beside --recipe";
    return opt->get_name() + " cannot be given beside --recipe (the recipe decides); only " +
           besideText + " can";
  }
  return {};
}

}  // namespace brevant::cli
