#include "cli/station/station_command.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "cli/flash/flash_command.h"
#include "cli/interrupts.h"
#include "cli/run_registration.h"
#include "cli/station/station.h"
#include "cli/terminal/safe_text.h"
#include "cli/terminal/terminal_width.h"
#include "trace/trace.h"
#include "update/exit_codes.h"
#include "update/image_check.h"

namespace brevant::cli {

int RunStation(const CliOptions& o) {
  // The image is loaded and checked once, and pinned: every board gets it.
  const CheckedImage checked = LoadCheckedImage(o.file, o.raw);
  if (!checked.image) {
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(checked.problem).c_str());
    return EXIT_IMAGE;
  }
  std::vector<BoardJob> jobs;
  for (const std::string& port : o.ports) {
    jobs.push_back(JobFor(o, port));
    jobs.back().image = checked.image;
  }
  StationOptions options;
  options.out = stdout;
  options.outIsTerminal = isatty(fileno(stdout)) != 0;
  options.columns = [] { return TerminalColumns(stdout); };
  options.quiet = o.quiet;
  options.detail = o.verbose;
  options.logPath = o.logPath;
  options.keysFd = fileno(stdin);
  Station station(std::move(jobs), options);
  HandleSecondInterrupt();
  RunRegistration registration([&](int code) { station.Interrupt(code); });
  const StationOutcome outcome = station.Run();
  std::printf("%u ok, %u failed\n", outcome.ok, outcome.failed);
  return outcome.exitCode;
}

}  // namespace brevant::cli
