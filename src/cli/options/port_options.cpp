#include "cli/options/port_options.h"

#include <CLI/CLI.hpp>

namespace brevant::cli {

void AddPortOption(CLI::App& cmd, PortOptions& o) {
  cmd.add_option("-p,--port", o.port, "The device's serial port")->option_text("PORT")->required();
}

void AddPortsOption(CLI::App& cmd, PortOptions& o, const char* what) {
  cmd.add_option("-p,--port", o.ports, what)
      ->option_text("PORT")
      ->required()
      ->expected(1)
      ->allow_extra_args(false)  // one port per -p: FILE is never taken for a port
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddConnectTimeoutOption(CLI::App& cmd, PortOptions& o) {
  cmd.add_option("--connect-timeout", o.connectTimeoutMs,
                 "Wait MS milliseconds (a whole number, 0 or more) for\n"
                 "the device to answer the DFU switch (default 5000)")
      ->option_text("MS")
      ->check(CLI::NonNegativeNumber);
}

void TakeFirstPort(PortOptions& o) {
  if (!o.ports.empty()) o.port = o.ports.front();
}

std::string PortsUsageError(const PortOptions& o) {
  for (std::size_t i = 0; i < o.ports.size(); ++i) {
    if (o.ports[i].empty()) return "--port needs a port";
    for (std::size_t j = 0; j < i; ++j) {
      if (o.ports[j] == o.ports[i]) return "port " + o.ports[i] + " is given twice";
    }
  }
  return {};
}

std::string PortUsageError(const PortOptions& o) {
  return o.port.empty() ? "--port needs a port" : std::string();
}

}  // namespace brevant::cli
