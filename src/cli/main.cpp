// brevant-cli: list serial ports, describe a firmware file, or flash it.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brevant_version.h"
#include "cli/cli_options.h"
#include "cli/exit_codes.h"
#include "cli/flash_command.h"
#include "cli/json_text.h"
#include "image/firmware_image.h"
#include "platform/serial_ports.h"
#include "settings/utf8_path.h"
#include "trace/trace.h"

using namespace brevant;
using namespace brevant::cli;

namespace {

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
  auto image = std::make_unique<FirmwareImage>(
      [](const std::string& text) { std::fprintf(stderr, "brevant-cli: %s\n", text.c_str()); });
  if (!image->LoadFirmwareImage(PathFromUtf8(o.file), image->info)) {
    std::fprintf(stderr, "brevant-cli: cannot load %s\n", o.file.c_str());
    return EXIT_IMAGE;
  }
  const auto& i = image->info;
  const char* kind = i.kind == IMAGE_HEX ? "hex" : "raw";
  if (o.json) {
    std::printf("{\"file\":%s,\"kind\":\"%s\",\"start_address\":%u,\"size\":%u,\"checksum\":%u}\n",
                JsonString(o.file).c_str(), kind, i.startAddress, i.size, i.checksum);
  } else {
    std::printf("kind: %s\nstart address: 0x%08X\nsize: %u Bytes\nchecksum: 0x%04X\n", kind,
                i.startAddress, i.size, i.checksum);
  }
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("brevant-cli %s\n", BREVANT_VERSION);
    return EXIT_OK;
  }
  const auto parsed = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "brevant-cli: %s\n\n%s", parsed.error.c_str(), CliUsage());
    return EXIT_USAGE;
  }
  const CliOptions& o = *parsed.options;
  switch (o.command) {
    case Command::Help:
      std::printf("%s", CliUsage());
      return EXIT_OK;
    case Command::List:
      return ListPorts(o);
    case Command::Info:
      return Info(o);
    case Command::Flash: {
      if (o.verbose) {
        SetTraceSink(
            [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
      }
      std::FILE* out = o.json ? stderr : stdout;
      const auto outcome = RunFlash(o, out, isatty(fileno(out)) != 0);
      if (o.json) std::printf("%s\n", FlashJson(o, outcome).c_str());
      return outcome.exitCode;
    }
  }
  return EXIT_USAGE;
}
