// brevant-cli: list serial ports, describe a firmware file, flash it, or
// switch a device's DFU mode off.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brevant_version.h"
#include "cli/cli_options.h"
#include "cli/exit_codes.h"
#include "cli/failure_text.h"
#include "cli/flash_session.h"
#include "cli/interrupts.h"
#include "cli/json_text.h"
#include "image/firmware_image.h"
#include "platform/serial_ports.h"
#include "settings/utf8_path.h"
#include "trace/trace.h"

using namespace brevant;
using namespace brevant::cli;

namespace {

// The running sessions, told of an interruption; without one, an
// interruption ends the process at once.
std::mutex g_sessionsMutex;
std::vector<FlashSession*> g_sessions;

void OnInterrupt(int exitCode) {
  std::lock_guard lock(g_sessionsMutex);
  if (g_sessions.empty()) std::_Exit(exitCode);
  for (FlashSession* s : g_sessions) s->Interrupt(exitCode);
}

struct SessionRegistration {
  explicit SessionRegistration(FlashSession& s) : session(s) {
    std::lock_guard lock(g_sessionsMutex);
    g_sessions.push_back(&session);
  }
  ~SessionRegistration() {
    std::lock_guard lock(g_sessionsMutex);
    std::erase(g_sessions, &session);
  }
  FlashSession& session;
};

int ListPorts(const CliOptions& o) {
  const auto ports = platform::EnumComPorts();
  if (o.json) {
    std::string j = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const auto& p = ports[i];
      if (i) j += ",";
      j += "{\"name\":" + JsonString(p.name) + ",\"device\":" + JsonString(p.devicePath);
      if (p.usbVendorId) j += ",\"usb_vendor_id\":" + std::to_string(*p.usbVendorId);
      if (p.usbProductId) j += ",\"usb_product_id\":" + std::to_string(*p.usbProductId);
      if (!p.product.empty()) j += ",\"product\":" + JsonString(p.product);
      j += "}";
    }
    std::printf("%s]\n", j.c_str());
    return EXIT_OK;
  }
  for (const auto& p : ports) {
    std::string line = p.name + "\t" + p.devicePath;
    if (p.usbVendorId && p.usbProductId) {
      char id[16];
      std::snprintf(id, sizeof id, "\t%04x:%04x", *p.usbVendorId, *p.usbProductId);
      line += id;
    }
    if (!p.product.empty()) line += "\t" + p.product;
    std::printf("%s\n", line.c_str());
  }
  if (ports.empty()) std::fprintf(stderr, "brevant-cli: no serial ports found\n");
  return EXIT_OK;
}

int Info(const CliOptions& o) {
  auto image = std::make_unique<FirmwareImage>();
  if (!image->LoadFirmwareImage(PathFromUtf8(o.file), image->info)) {
    std::fprintf(stderr, "brevant-cli: %s\n", ImageFailureText(o.file, image->LastError()).c_str());
    return EXIT_IMAGE;
  }
  const auto& i = image->info;
  const char* kind = i.kind == IMAGE_HEX ? "hex" : "raw";
  if (o.json) {
    std::printf("{\"file\":%s,\"kind\":\"%s\",\"start_address\":%u,\"size\":%u,\"checksum\":%u}\n",
                JsonString(o.file).c_str(), kind, i.startAddress, i.size, i.checksum);
  } else {
    std::printf("kind: %s\nstart address: 0x%08X\nsize: %u bytes\nchecksum: 0x%04X\n", kind,
                i.startAddress, i.size, i.checksum);
  }
  return EXIT_OK;
}

int RunOnPort(const CliOptions& o) {
  if (o.verbose) {
    SetTraceSink([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }
  std::FILE* out = o.json ? stderr : stdout;
  TerminalOutput terminal(out, isatty(fileno(out)) != 0, o.quiet);
  FlashJob job;
  job.port = o.port;
  job.file = o.file;
  job.connectTimeoutMs = o.connectTimeoutMs;
  job.readIntervalMs = o.readIntervalMs;
  job.stayInDfu = o.stayInDfu;
  FlashOutcome outcome;
  {
    FlashSession session(job, terminal);
    SessionRegistration registration(session);
    outcome = o.command == Command::Flash ? session.Run() : session.LeaveDfu();
  }
  if (o.json) {
    std::printf("%s\n", FlashJson(job, outcome).c_str());
    std::fflush(stdout);
  }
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
    case Command::Help:
      std::printf("%s", o.helpText.c_str());
      return EXIT_OK;
    case Command::Version:
      std::printf("brevant-cli %s\n", BREVANT_VERSION);
      return EXIT_OK;
    case Command::List:
      return ListPorts(o);
    case Command::Info:
      return Info(o);
    case Command::Flash:
    case Command::LeaveDfu:
      return RunOnPort(o);
  }
  return EXIT_USAGE;
}
