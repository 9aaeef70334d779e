#pragma once
// The serial ports the operating system knows.
// Backends: posix/serial_ports.cpp (Linux sysfs); win32/serial_ports.cpp (the
// devices of the ports class with their USB details from SetupAPI, then the
// names of the registry key HKEY_LOCAL_MACHINE "HARDWARE\DEVICEMAP\SERIALCOMM"
// that no device has (windows_port_properties.h); of the scan options only
// the extra ports apply there).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brevant::platform {

struct PortInfo {
  std::string name;        // the port drop list's entry text: ttyUSB0, or an absolute path
  std::string devicePath;  // what OpenSerialDevice takes: /dev/ttyUSB0
  // From the USB device the port belongs to, when there is one.
  std::optional<std::uint16_t> usbVendorId;
  std::optional<std::uint16_t> usbProductId;
  std::string product;       // the USB product text, empty when unknown
  std::string manufacturer;  // the USB manufacturer text, empty when unknown
  std::string serialNumber;  // the USB serial number, empty when unknown
  // The port's stable name, which stays the same whichever order devices
  // are plugged in (/dev/serial/by-id/usb-...); empty when there is none.
  // It works as a port name too.
  std::string stableName;
};

struct PortScanOptions {
  // Where sysfs is mounted; tests point this at a fake tree.
  std::string sysfsRoot = "/sys";
  // Where the stable names of serial ports live; tests point this at a fake
  // folder of symlinks.
  std::string byIdDir = "/dev/serial/by-id";
  // Colon-separated ports to add, absolute device paths or network port
  // names (tcp://HOST:PORT, rfc2217://HOST:PORT); unset means the
  // environment variable BREVANT_EXTRA_PORTS.
  std::optional<std::string> extraPorts;
  // Whether a legacy 8250 port has a UART behind it; empty means asking the
  // driver (TIOCGSERIAL). Ports whose answer is false are left out.
  std::function<bool(const std::string& devicePath)> uartPresent;
};

// The ports under <sysfsRoot>/class/tty that belong to a real (not virtual)
// device, sorted by name, followed by the extra ports in their given order.
// A port that cannot be examined is listed all the same; an unreadable sysfs
// yields no sysfs entries. The caller sorts them for display.
std::vector<PortInfo> EnumComPorts(const PortScanOptions& options = {});

}  // namespace brevant::platform
