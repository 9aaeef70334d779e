#include "platform/serial_ports.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/network_port_name.h"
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
  // The port counts as absent only when the driver answers and reports PORT_UNKNOWN; after a
  // failed ioctl the type is not looked at.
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
  // Four hex digits at most fit 16 bits: "0403" gives 0x0403. Trailing text, as in "04g", is
  // refused by the end check below.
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
  // Starts at the device itself and climbs. The nearest match wins, because a hub further up has
  // idVendor and idProduct too. The root is not examined, and without a match the USB fields stay
  // as they were.
  for (fs::path p = device; !p.empty() && p != root && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec) && fs::exists(p / "idProduct", ec)) {
      port.usbVendorId = HexId(p / "idVendor");
      port.usbProductId = HexId(p / "idProduct");
      if (fs::exists(p / "product", ec)) port.product = FirstLine(p / "product");
      if (fs::exists(p / "manufacturer", ec)) port.manufacturer = FirstLine(p / "manufacturer");
      if (fs::exists(p / "serial", ec)) port.serialNumber = FirstLine(p / "serial");
      return;
    }
  }
}

// The stable names in `byIdDir`: symlinks such as
// usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> ../../ttyUSB0, keyed by
// the name of the port they point at.
std::map<std::string, std::string> StableNames(const std::string& byIdDir) {
  std::map<std::string, std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(byIdDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    const fs::path target = fs::read_symlink(it->path(), linkEc);
    // Only the link's text is used: "../../ttyUSB0" gives the key "ttyUSB0", the same form as a
    // sysfs entry name.
    if (linkEc || target.filename().empty()) continue;
    const std::string port = target.filename().string();
    const std::string name = it->path().string();
    // Several names for one port: the first in name order, for a stable list.
    auto [where, added] = names.emplace(port, name);
    if (!added && name < where->second) where->second = name;
  }
  return names;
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
    // A terminal of the system's own (the consoles, ptmx) is a link into
    // devices/virtual: told by one read of the link, before the whole
    // path is resolved.
    if (const fs::path target = fs::read_symlink(entry, linkEc);
        !linkEc && Contains(target, "virtual")) {
      continue;
    }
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
  if (!ports.empty()) {
    const auto stable = StableNames(options.byIdDir);
    for (PortInfo& port : ports) {
      if (const auto it = stable.find(port.name); it != stable.end()) port.stableName = it->second;
    }
  }
  return ports;
}

}  // namespace

std::vector<PortInfo> EnumComPorts(const PortScanOptions& options) {
  std::vector<PortInfo> ports = SysfsPorts(options);

  std::string extra;
  // A list in the options wins even when it is empty; the environment is read only without one.
  if (options.extraPorts) {
    extra = *options.extraPorts;
  } else if (const char* env = std::getenv("BREVANT_EXTRA_PORTS")) {
    extra = env;
  }
  for (const std::string& path : SplitPortList(extra)) {
    if (path.front() != '/' && !ParseNetworkPortName(path)) continue;
    // Compares the path text, also with extras already added: a repeated path is listed once, but
    // a link to a listed port gets an entry of its own.
    const bool known = std::any_of(ports.begin(), ports.end(),
                                   [&](const PortInfo& p) { return p.devicePath == path; });
    if (known) continue;
    PortInfo port;
    port.name = path;
    port.devicePath = path;
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace brevant::platform
