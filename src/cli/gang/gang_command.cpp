#include "cli/gang/gang_command.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "cli/flash/flash_command.h"
#include "cli/gang/gang_flash.h"
#include "cli/output/json_output.h"
#include "cli/run_registration.h"
#include "cli/terminal/terminal_role.h"
#include "cli/terminal/terminal_width.h"
#include "trace/trace.h"

namespace brevant::cli {

int RunGang(const CliOptions& o) {
  std::vector<BoardJob> jobs;
  for (const std::string& port : o.ports) jobs.push_back(JobFor(o, port));
  GangOptions options;
  options.out = o.json ? stderr : stdout;
  const TerminalRole role = RoleOf(options.out);
  options.outIsTerminal = role == TerminalRole::kForeground;
  options.colour = ColourWanted(role);
  options.columns = [out = options.out] { return TerminalColumns(out); };
  options.quiet = o.quiet;
  options.detail = o.verbose;
  options.waitSeconds = o.waitSeconds;
  options.logPath = o.logPath;
  GangFlash gang(std::move(jobs), options);
  // The registration lasts until the JSON is written: once the boards are
  // done, an interruption is taken and does nothing.
  std::atomic<bool> over{false};
  RunRegistration registration([&](int code) {
    if (!over.load()) gang.Interrupt(code);
  });
  const GangOutcome outcome = gang.Run();
  over.store(true);
  if (o.json) WriteJson(GangJson(outcome));
  return outcome.exitCode;
}

}  // namespace brevant::cli
