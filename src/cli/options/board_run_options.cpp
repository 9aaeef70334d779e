/*
 * Runs the checks flash and station share, one after another; the first that returns a text ends
 * them, so one error is reported at a time.
 */
#include "cli/options/board_run_options.h"

namespace brevant::cli {

std::string BoardRunUsageError(const CLI::App& command, BoardRunOptions& o,
                               const BoardRunTexts& texts, const char* besideRecipe) {
  TakeFirstPort(o);
  // A recipe path excuses a missing FILE; the options typed beside it are checked instead.
  if (!o.recipePath.empty()) {
    if (std::string e = BesideRecipeUsageError(command, besideRecipe); !e.empty()) return e;
  } else if (o.file.empty()) {
    return "FILE is required";
  }
  if (std::string e = PortsUsageError(o); !e.empty()) return e;
  if (std::string e = BaseUsageError(texts.base, o); !e.empty()) return e;
  if (std::string e = StampTextUsageError(texts.stamp, o); !e.empty()) return e;
  if (std::string e = StampPairUsageError(o, o.recordsUrl); !e.empty()) return e;
  if (std::string e = RecordsUrlUsageError(o.recordsUrl); !e.empty()) return e;
  if (std::string e = ExpectUsageError(o); !e.empty()) return e;
  return PortUsageError(o);
}

}  // namespace brevant::cli
