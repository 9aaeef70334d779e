#pragma once
// A recipe: what decides what a board gets, kept in one INI file so that
// nobody types it on the floor. One [recipe] section; its keys are named as
// the long options without their dashes:
//
//   image        the firmware file (required)
//   sha256       the image file's SHA-256, 64 hex digits (required): a
//                station or flash starts only when the file still matches
//   base         the file's address of APROM's first byte, as --base
//   expect       a pattern the execute text must match; may repeat
//   stamp        ADDRESS:FORMAT, as --stamp
//   stamp-over   yes/no, true/false or 1/0, as --stamp-over
//   serial-file  the serial number file, as --serial-file
//   retries      0 to 5, as --retries
//   lot          the lot, as --lot
//   log          the update log, as --log
//   records      the records store, as --records
//   on-ok        a command run after a board's last attempt when it ended
//                well, and on-fail when it did not (update/board_hook.h: words,
//                double quotes, placeholders such as {serial}); the value is
//                read as written, quotes and all
//   hook-timeout how long a hook may run, in seconds (0.1 to 600; 10 when
//                not given), then it is ended
//
// Relative paths (image, serial-file, log, and the PATH of a sqlite:PATH
// store) are taken relative to the recipe's folder, so a recipe and its
// image can move together. Any other key, a key given twice (but expect),
// a value that is no value of its key, or another section than [recipe]
// holding keys, is refused: a recipe is read in full or not at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options/board_run_options.h"
#include "update/board_hook.h"

namespace brevant::cli {

struct Recipe {
  std::string image;   // the path, resolved
  std::string sha256;  // lower-case hex
  std::uint32_t base = 0;
  std::vector<std::string> expect;
  std::optional<std::string> stamp;  // ADDRESS:FORMAT as written
  bool stampOver = false;
  std::optional<std::string> serialFile;
  std::optional<int> retries;
  std::optional<std::string> lot;
  std::optional<std::string> log;
  std::optional<std::string> records;
  BoardHooks hooks;
};

struct RecipeRead {
  std::optional<Recipe> recipe;  // set when the whole recipe is good
  std::string problem;           // else why not: "LINE: what", for people
};

// Pure: the recipe in `text`, with relative paths taken from `folder`.
RecipeRead ParseRecipe(std::string_view text, const std::filesystem::path& folder);

// Reads the recipe file at `path` and parses it; a problem names the file.
RecipeRead LoadRecipe(const std::filesystem::path& path);

// Pure: the options of a flash or station run given `recipe` (parsed with
// --recipe beside only what the run's check lets through). Empty, or what
// does not go together, for people (a usage error). The recipe's retries
// are a station's: it takes them itself.
std::string ApplyRecipe(const Recipe& recipe, BoardRunOptions& o);

// --recipe as a run uses it: the file at o.recipePath read and applied to
// `o` (nothing done when none is given). `problem` is the usage error, or
// empty; `retries` are the recipe's, for a station.
struct RecipeUse {
  std::string problem;
  std::optional<int> retries;
};
RecipeUse UseRecipe(BoardRunOptions& o);

}  // namespace brevant::cli
