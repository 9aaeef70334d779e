#pragma once
// The simulator's command line. Pure: parsing only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"

namespace brevant::sim {

struct SimOptions {
  DeviceConfig device;
  std::uint32_t baud = 115200;  // 0: no pacing
  std::string linkPath;         // --link: symlink to the port, removed on exit
  std::string reportPath;       // --report: JSON report written on exit
  std::string dumpPath;         // --dump: the written span of the flash, written on exit
  bool verbose = false;         // --verbose: every frame in and out on standard error
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  bool ok = false;
  std::string error;  // what was wrong, when not ok
  SimOptions options;
};

// Parses the arguments after the program name. Options take their value as
// the next argument or after '=' ("--baud 9600", "--baud=9600"). Numbers are
// decimal or 0x-prefixed hexadecimal.
ParsedOptions ParseSimOptions(const std::vector<std::string_view>& args);

// The usage text shown by --help and after a bad option.
std::string SimUsage();

}  // namespace brevant::sim
