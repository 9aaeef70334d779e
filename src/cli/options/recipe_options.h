#pragma once
// The recipe group (flash, station): --recipe FILE, where what a board gets
// comes from (recipe.h), so that neither FILE nor what the recipe decides
// may be given beside it.

#include <string>

#include "cli/options/cli11_app.h"
#include "update/board_hook.h"

namespace brevant::cli {

struct RecipeOptions {
  std::string recipePath;  // --recipe FILE; empty: none
  BoardHooks hooks;        // the recipe's on-ok and on-fail
  // The SHA-256 the recipe pins the image to (lower-case hex); empty: none.
  std::string imageSha256;
};

// --recipe FILE; its description ends with `besideTail`, the rest of what
// may be given beside it.
void AddRecipeOption(CLI::App& command, RecipeOptions& o, const char* besideTail);

// With --recipe, the first option of `command` given beside it that the
// recipe decides (FILE included) as the usage error; `besideText` lists what
// may be given, in the error's words. Empty when there is none.
std::string BesideRecipeUsageError(const CLI::App& command, const char* besideText);

}  // namespace brevant::cli
