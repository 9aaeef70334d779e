#include "platform/serial_ports.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/serial_device.h"

namespace brevant::platform {
namespace {

namespace fs = std::filesystem;

// A legacy 8250 port without a UART reports the type PORT_UNKNOWN. A port
// that cannot be asked is kept: the open will tell the operator why.
bool UartPresentByDriver(const std::string& devicePath) {
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  serial_struct info{};
  const bool present = ::ioctl(fd, TIOCGSERIAL, &info) != 0 || info.type != PORT_UNKNOWN;
  ::close(fd);
  return present;
}

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<std::uint16_t> HexId(const fs::path& file) {
  const std::string text = FirstLine(file);
  if (text.empty() || text.size() > 4) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool Contains(const fs::path& path, std::string_view component) {
  return std::any_of(path.begin(), path.end(), [&](const fs::path& p) { return p == component; });
}

// The USB device (the first ancestor with idVendor and idProduct) that the
// port's device belongs to, searched up to the sysfs root.
void AddUsbDetails(const fs::path& device, const fs::path& root, PortInfo& port) {
  std::error_code ec;
  for (fs::path p = device; !p.empty() && p != root && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec) && fs::exists(p / "idProduct", ec)) {
      port.usbVendorId = HexId(p / "idVendor");
      port.usbProductId = HexId(p / "idProduct");
      if (fs::exists(p / "product", ec)) port.product = FirstLine(p / "product");
      return;
    }
  }
}

std::vector<PortInfo> SysfsPorts(const PortScanOptions& options) {
  std::vector<PortInfo> ports;
  std::error_code ec;
  const fs::path root = fs::canonical(options.sysfsRoot, ec);
  if (ec) return ports;
  for (fs::directory_iterator it(root / "class" / "tty", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code linkEc;
    const fs::path device = fs::canonical(entry / "device", linkEc);
    if (linkEc) continue;  // no device behind it: a virtual terminal
    if (Contains(device.lexically_relative(root), "virtual")) continue;

    PortInfo port;
    port.name = entry.filename().string();
    port.devicePath = SerialDevicePath(port.name);

    const fs::path driver = fs::canonical(device / "driver", linkEc);
    if (!linkEc && driver.filename() == "serial8250") {
      const bool present = options.uartPresent ? options.uartPresent(port.devicePath)
                                               : UartPresentByDriver(port.devicePath);
      if (!present) continue;
    }
    AddUsbDetails(device, root, port);
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
  return ports;
}

}  // namespace

std::vector<PortInfo> EnumComPorts(const PortScanOptions& options) {
  std::vector<PortInfo> ports = SysfsPorts(options);

  std::string extra;
  if (options.extraPorts) {
    extra = *options.extraPorts;
  } else if (const char* env = std::getenv("BREVANT_EXTRA_PORTS")) {
    extra = env;
  }
  std::size_t start = 0;
  while (start <= extra.size()) {
    const std::size_t colon = std::min(extra.find(':', start), extra.size());
    const std::string path = extra.substr(start, colon - start);
    start = colon + 1;
    if (path.empty() || path.front() != '/') continue;
    const bool known = std::any_of(ports.begin(), ports.end(),
                                   [&](const PortInfo& p) { return p.devicePath == path; });
    if (!known) ports.push_back(PortInfo{path, path, std::nullopt, std::nullopt, {}});
  }
  return ports;
}

}  // namespace brevant::platform
