/*
 * Gives the computer's NetBIOS name, or "station" when Windows returns none or an empty one.
 */
#include <windows.h>

#include "cli/records/board_records.h"

namespace brevant::cli {

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || size == 0) return "station";
  return std::string(name, size);
}

}  // namespace brevant::cli
