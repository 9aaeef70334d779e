#pragma once
// brevant-cli flash: drives the controller as an operator would press its
// buttons (open the port, SW Connect, Start, SW Disconnect, close) and reads
// the outcome from the control surface. It never sends frames of its own.
//
// Who owns which wait: the controller's workers own the protocol and its
// guard timer; this command waits only for the surface's events, each wait
// bounded (the connect time-out, the settle period, the DFU off wait, and a
// watchdog should no event arrive at all).

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/cli_options.h"

namespace brevant::cli {

struct FlashOutcome {
  int exitCode = 0;
  std::string message;  // why it failed, for people
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
  std::uint32_t blocksSent = 0;
  double seconds = 0;  // from Start to the last acknowledgement
  bool dfuExitConfirmed = false;
  std::string executeText;
};

// `out` receives the human-readable progress and status lines (nullptr: none).
FlashOutcome RunFlash(const CliOptions& options, std::FILE* out, bool outIsTerminal);

// The JSON object of a flash run.
std::string FlashJson(const CliOptions& options, const FlashOutcome& outcome);

}  // namespace brevant::cli
