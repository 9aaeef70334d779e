#pragma once
// The port group (flash, station, leave-dfu): the device's port, -p, and how
// long the device may take to answer the DFU switch, --connect-timeout.

#include <string>
#include <vector>

#include "cli/options/cli11_app.h"
#include "cli/options/usage_mistakes.h"

namespace brevant::cli {

struct PortOptions {
  std::string port;                // the port; flash, station: the first of `ports`
  std::vector<std::string> ports;  // flash, station: every -p, in the order given
  int connectTimeoutMs = 5000;     // --connect-timeout
};

inline constexpr NumberRule kConnectTimeoutRule = {"--connect-timeout",
                                                   "a whole number of milliseconds", true, 0};

// -p PORT, once (leave-dfu).
void AddPortOption(CLI::App& command, PortOptions& o);
// -p PORT, one port per -p, repeated (flash's boards, a station's
// fixtures); `what` is its description.
void AddPortsOption(CLI::App& command, PortOptions& o, const char* what);
void AddConnectTimeoutOption(CLI::App& command, PortOptions& o);

// After the parse of -p PORT repeated: `port` is the first.
void TakeFirstPort(PortOptions& o);
// Every port named, none twice; empty, or the usage error.
std::string PortsUsageError(const PortOptions& o);
// A port named; empty, or the usage error.
std::string PortUsageError(const PortOptions& o);

}  // namespace brevant::cli
