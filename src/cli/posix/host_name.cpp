/*
 * Gives the machine's host name, or "station" when there is none.
 */
#include <unistd.h>

#include "cli/records/board_records.h"

namespace brevant::cli {

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
  return name;
}

}  // namespace brevant::cli
