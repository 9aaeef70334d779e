/*
 * Allows colour only on a foreground terminal, and only while NO_COLOR is unset or empty.
 */
#include "cli/terminal/terminal_role.h"

#include <cstdlib>

namespace brevant::cli {

bool ColourWanted(TerminalRole role) {
  const char* noColour = std::getenv("NO_COLOR");
  return role == TerminalRole::kForeground && (noColour == nullptr || *noColour == '\0');
}

}  // namespace brevant::cli
