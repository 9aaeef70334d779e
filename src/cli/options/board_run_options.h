#pragma once
// What flash and station both take: the shared groups a board's job is made
// of, flattened into one type that each command's options extend
// (flash/flash_options.h, station/station_command_options.h).

#include <string>

#include "cli/options/cli11_app.h"
#include "cli/options/identity_options.h"
#include "cli/options/image_options.h"
#include "cli/options/output_options.h"
#include "cli/options/port_options.h"
#include "cli/options/recipe_options.h"
#include "cli/options/record_options.h"

namespace brevant::cli {

struct BoardRunOptions : PortOptions,
                         ImageOptions,
                         IdentityOptions,
                         RecordOptions,
                         OutputOptions,
                         RecipeOptions {};

// The options flash and station keep as typed until their check reads them.
struct BoardRunTexts {
  std::string base;   // --base
  std::string stamp;  // --stamp
};

// The most --retries a station takes (a recipe's retries too).
inline constexpr int kMaxRetries = 5;

// What flash and station check once parsed, in this order: the first port,
// --recipe against what is given beside it (`besideRecipe`: what may be, in
// the error's words) or else FILE given, the ports, --base, --stamp and its
// numbers' source, --records, --expect. Empty, or the usage error.
std::string BoardRunUsageError(const CLI::App& command, BoardRunOptions& o,
                               const BoardRunTexts& texts, const char* besideRecipe);

}  // namespace brevant::cli
