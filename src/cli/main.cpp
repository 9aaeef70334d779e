// brevant-cli: list serial ports, describe a firmware file, flash it, or
// switch a device's DFU mode off.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "brevant_version.h"
#include "cli/board_attempt.h"
#include "cli/terminal_output.h"
#include "cli/cli_options.h"
#include "cli/flash_json.h"
#include "cli/gang_flash.h"
#include "cli/interrupts.h"
#include "cli/json_text.h"
#include "cli/port_list_text.h"
#include "cli/safe_text.h"
#include "cli/station.h"
#include "cli/terminal_width.h"
#include "image/firmware_image.h"
#include "image/sha256.h"
#include "platform/serial_device.h"
#include "platform/serial_ports.h"
#include "settings/utf8_path.h"
#include "trace/trace.h"
#include "update/board_update.h"
#include "update/exit_codes.h"
#include "update/failure_text.h"
#include "update/image_check.h"

using namespace brevant;
using namespace brevant::cli;

namespace {

// The running flashes, told of an interruption; without one, an
// interruption ends the process at once.
std::mutex g_runsMutex;
std::vector<const std::function<void(int)>*> g_runs;

void OnInterrupt(int exitCode) {
  std::lock_guard lock(g_runsMutex);
  if (g_runs.empty()) std::_Exit(exitCode);
  for (const auto* stop : g_runs) (*stop)(exitCode);
  // Then a network port being opened (a name being resolved, a connection
  // being made) gives up at once: the runs already know why.
  platform::CancelNetworkOpens();
}

// While it lives, an interruption calls `stop` with the exit code it calls for.
class RunRegistration {
 public:
  explicit RunRegistration(std::function<void(int)> stop) : stop_(std::move(stop)) {
    std::lock_guard lock(g_runsMutex);
    g_runs.push_back(&stop_);
  }
  ~RunRegistration() {
    std::lock_guard lock(g_runsMutex);
    std::erase(g_runs, &stop_);
  }
  RunRegistration(const RunRegistration&) = delete;
  RunRegistration& operator=(const RunRegistration&) = delete;

 private:
  const std::function<void(int)> stop_;
};

// Writes the run's JSON line to standard output. A failed write (a full
// disk, a closed pipe) is said on standard error; the exit code stays the
// update's.
void WriteJson(const std::string& json) {
  const std::string line = json + "\n";
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  const bool flushed = std::fflush(stdout) == 0;
  if (!written || !flushed) {
    const int error = errno;
    std::fprintf(stderr,
                 "brevant-cli: the JSON outcome could not be written to standard output%s%s\n",
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
  }
}

BoardJob JobFor(const CliOptions& o, const std::string& port) {
  BoardJob job;
  job.port = port;
  job.file = o.file;
  job.connectTimeoutMs = o.connectTimeoutMs;
  job.readIntervalMs = o.readIntervalMs;
  job.stayInDfu = o.stayInDfu;
  job.raw = o.raw;
  job.expect = o.expect;
  job.stamp = o.stamp;
  job.serialFile = o.serialFile;
  return job;
}

// --stamp against the image, before any port is opened: empty when the
// stamp may go there (or the image cannot be loaded: flashing says why),
// else the usage error.
std::string StampUsageError(const CliOptions& o) {
  if (!o.stamp) return {};
  if (!CheckImageContent(o.file, o.raw).problem.empty()) return {};
  auto image = std::make_unique<FirmwareImage>();
  image->ReadEveryFileAsRaw(o.raw);
  if (!image->LoadFirmwareImage(PathFromUtf8(o.file))) return {};
  return CheckStampPlace(*o.stamp,
                         std::span<const std::uint8_t>(
                             image->Buffer().data(),
                             std::min<std::size_t>(image->Info().size, image->Buffer().size())),
                         o.stampOver);
}

int ListPorts(const CliOptions& o) {
  const auto ports = platform::EnumComPorts();
  if (o.json) {
    std::printf("%s\n", PortListJson(ports).c_str());
    return EXIT_OK;
  }
  std::printf("%s", PortListText(ports).c_str());
  if (ports.empty()) std::fprintf(stderr, "brevant-cli: no serial ports found\n");
  return EXIT_OK;
}

int Info(const CliOptions& o) {
  const ImageContentCheck check = CheckImageContent(o.file, o.raw);
  if (!check.problem.empty()) {
    std::fprintf(stderr, "brevant-cli: %s\n", check.problem.c_str());
    return EXIT_IMAGE;
  }
  auto image = std::make_unique<FirmwareImage>();
  image->ReadEveryFileAsRaw(o.raw);
  if (!image->LoadFirmwareImage(PathFromUtf8(o.file))) {
    std::fprintf(stderr, "brevant-cli: %s\n",
                 TerminalSafe(ImageFailureText(o.file, image->LastError())).c_str());
    return EXIT_IMAGE;
  }
  const auto& i = image->Info();
  const char* kind = i.kind == kImageHex ? "hex" : "raw";
  const bool fits = i.size <= FirmwareImage::APROM_SIZE;
  const std::string checksum = ChecksumText(i.checksum);
  const std::string sha256 =
      Sha256Hex(std::span<const std::uint8_t>(image->Buffer().data(), i.size));
  if (o.json) {
    std::printf(
        "{\"file\":%s,\"kind\":\"%s\",\"start_address\":%u,\"size\":%u,\"checksum\":\"%s\","
        "\"content\":\"%s\",\"fits_device\":%s,\"device_size\":%u,\"file_sha256\":\"%s\"}\n",
        JsonString(AbsoluteFileName(o.file)).c_str(), kind, i.startAddress, i.size,
        checksum.c_str(), ContentJsonName(check.content), fits ? "true" : "false",
        FirmwareImage::APROM_SIZE, sha256.c_str());
  } else {
    std::printf(
        "kind: %s\ncontent: %s\nstart address: 0x%08X\nsize: %u bytes\nchecksum: %s\n"
        "sha256: %s\nfits the device: %s (%u bytes of APROM)\n",
        kind, ImageContentName(check.content), i.startAddress, i.size, checksum.c_str(),
        sha256.c_str(), fits ? "yes" : "no", FirmwareImage::APROM_SIZE);
  }
  if (!fits) {
    std::fflush(stdout);
    std::fprintf(stderr, "brevant-cli: %s\n", TooBigForDeviceText(o.file, i.size).c_str());
    return EXIT_IMAGE;
  }
  return EXIT_OK;
}

int RunOnPort(const CliOptions& o) {
  if (o.verbose) {
    SetTraceSink([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }
  std::FILE* out = o.json ? stderr : stdout;
  TerminalOutput terminal(out, isatty(fileno(out)) != 0, o.quiet);
  terminal.SetColumns([out] { return TerminalColumns(out); });
  BoardJob job = JobFor(o, o.port);
  job.onLastAnswer = [] { HoldInterrupts(); };
  const bool flash = o.command == Command::kFlash;
  const auto start = std::chrono::steady_clock::now();
  BoardOutcome outcome;
  // One registration for the whole run: an interruption goes to the step
  // under way (the wait for the port, the session); once the session has
  // returned, its result is final and the JSON and the log line are written
  // whatever arrives, so a late one is taken and does nothing.
  SteadyWaitClock clock;
  std::atomic<int> interrupted{0};
  std::mutex liveMutex;
  BoardUpdate* live = nullptr;
  bool over = false;
  RunRegistration registration([&](int code) {
    std::lock_guard lock(liveMutex);
    if (over) return;
    interrupted.store(code);
    clock.Cancel();
    if (live) live->Interrupt(code);
  });
  bool portThere = true;
  if (flash && o.waitSeconds > 0) {
    portThere = AwaitBoardPort(
        o.port, o.waitSeconds, clock, [&] { return interrupted.load(); },
        [&](const BoardStep& step) { terminal.Step(step); }, outcome);
    if (!portThere) terminal.Error(outcome.message);
  }
  if (portThere) {
    BoardUpdate session(job, terminal);
    {
      std::lock_guard lock(liveMutex);
      live = &session;
      if (const int code = interrupted.load()) session.Interrupt(code);
    }
    outcome = flash ? session.Run() : session.LeaveDfu();
    std::lock_guard lock(liveMutex);
    live = nullptr;
    over = true;
  }
  {
    std::lock_guard lock(liveMutex);
    over = true;
  }
  outcome.attemptSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (flash && !o.logPath.empty()) {
    const std::string error = LogBoard(o.logPath, job, outcome, platform::EnumComPorts());
    if (!error.empty()) terminal.Warning(error);
  }
  if (o.json) WriteJson(FlashJson(job, outcome));
  return outcome.exitCode;
}

// Several boards at once.
int RunGang(const CliOptions& o) {
  if (o.verbose) {
    SetTraceSink([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }
  std::vector<BoardJob> jobs;
  for (const std::string& port : o.ports) jobs.push_back(JobFor(o, port));
  GangOptions options;
  options.out = o.json ? stderr : stdout;
  options.outIsTerminal = isatty(fileno(options.out)) != 0;
  options.columns = [out = options.out] { return TerminalColumns(out); };
  options.quiet = o.quiet;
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

// brevant-cli station: board after board on each port.
int RunStation(const CliOptions& o) {
  if (o.verbose) {
    SetTraceSink([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }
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
  options.logPath = o.logPath;
  options.keysFd = fileno(stdin);
  Station station(std::move(jobs), options);
  HandleSecondInterrupt();
  RunRegistration registration([&](int code) { station.Interrupt(code); });
  const StationOutcome outcome = station.Run();
  std::printf("%u ok, %u failed\n", outcome.ok, outcome.failed);
  return outcome.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: interruptions reach the sessions, and a closed
  // standard output never ends the process.
  IgnoreBrokenPipe();
  WatchInterrupts(OnInterrupt);

  const auto parsed = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "%s", UsageErrorText(parsed).c_str());
    return EXIT_USAGE;
  }
  const CliOptions& o = *parsed.options;
  switch (o.command) {
    case Command::kHelp:
      std::printf("%s", o.helpText.c_str());
      return EXIT_OK;
    case Command::kVersion:
      std::printf("brevant-cli %s\n", BREVANT_VERSION);
      return EXIT_OK;
    case Command::kList:
      return ListPorts(o);
    case Command::kInfo:
      return Info(o);
    case Command::kFlash:
    case Command::kStation: {
      const bool station = o.command == Command::kStation;
      const std::string stampError = StampUsageError(o);
      if (!stampError.empty()) {
        std::fprintf(
            stderr, "%s",
            UsageErrorText({std::nullopt, stampError, station ? "station" : "flash"}).c_str());
        return EXIT_USAGE;
      }
      if (station) return RunStation(o);
      return o.ports.size() > 1 ? RunGang(o) : RunOnPort(o);
    }
    case Command::kLeaveDfu:
      return RunOnPort(o);
  }
  return EXIT_USAGE;
}
