// The production station on Windows: its port watch and key reader are
// POSIX-only so far, so a station refuses to start here and says so.
#include "cli/station/station.h"

#include <cstdio>

#include "update/exit_codes.h"

namespace brevant::cli {

class Station::Impl {};

Station::Station(std::vector<BoardJob>, StationOptions) {}

Station::~Station() = default;

StationOutcome Station::Run() {
  std::fprintf(stderr, "brevant-cli: station is not available on Windows yet\n");
  return {EXIT_FAILURE_OTHER, 0, 0};
}

void Station::Interrupt(int) {}

}  // namespace brevant::cli
