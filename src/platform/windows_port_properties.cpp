/*
 * Builds the port list by merging two sources: device entries first, which carry USB ids, serial
 * number and product text, then bare registry names for ports still absent. Each device is turned
 * into an entry by parsing its id strings, and a part that cannot be parsed is left unset while
 * the port stays listed. The functions keep no state between calls, and the system is reached
 * through the source passed in.
 */
#include "platform/windows_port_properties.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace brevant::platform {
namespace {

std::string Upper(std::string_view text) {
  std::string s(text);
  // The lambda takes unsigned char because toupper is undefined for negative values, which UTF-8
  // bytes above 127 would be in a signed char.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The prefix must be given in upper case, since only the text is folded; a text shorter than the
// prefix does not match.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return Upper(text.substr(0, prefix.size())) == prefix;
}

// The four hex digits after `key` ("VID_") in `id`, upper-cased already.
std::optional<std::uint16_t> HexAfter(const std::string& id, std::string_view key) {
  const auto at = id.find(key);
  if (at == std::string::npos || id.size() < at + key.size() + 4) return std::nullopt;
  std::uint16_t value = 0;
  for (std::size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
    const char c = id[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Each digit shifts the value by four bits: 10C4 gives 1, 16, 268, 4292. Four digits always
    // fit 16 bits.
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

// The serial number in a USB device's instance id (USB\VID_x&PID_y\SERIAL);
// empty when the last part was made up by the system (it holds '&') or the
// id is no USB device's.
std::string UsbSerial(std::string_view instanceId) {
  if (!StartsWith(instanceId, "USB\\")) return {};
  const auto slash = instanceId.rfind('\\');
  const std::string_view last = instanceId.substr(slash + 1);
  // A last backslash at index 3 is the one in "USB\" itself, so the id has no serial part.
  if (slash <= 3 || last.empty() || last.find('&') != std::string_view::npos) return {};
  return std::string(last);
}

// An FTDI driver's instance id, FTDIBUS\VID_0403+PID_6001+A50285BIA\0000:
// the serial number with the letter of the chip's channel appended.
std::string FtdiSerial(std::string_view instanceId) {
  if (!StartsWith(instanceId, "FTDIBUS\\")) return {};
  const std::string_view rest = instanceId.substr(8);
  const auto first = rest.find('+');
  const auto second = first == std::string_view::npos ? first : rest.find('+', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view serial = rest.substr(second + 1);
  serial = serial.substr(0, serial.find('\\'));
  // A50285BIA becomes A50285BI; a single letter is kept, so that the serial does not turn empty.
  if (serial.size() > 1 && serial.back() >= 'A' && serial.back() <= 'H') serial.remove_suffix(1);
  return std::string(serial);
}

// The friendly name without the port it names: "USB Serial Port (COM3)".
std::string ProductOf(const std::string& friendlyName, const std::string& portName) {
  const std::string suffix = " (" + portName + ")";
  // The strict comparison keeps a name that consists of the suffix alone, so the product is not
  // emptied.
  if (friendlyName.size() > suffix.size() &&
      Upper(friendlyName.substr(friendlyName.size() - suffix.size())) == Upper(suffix)) {
    return friendlyName.substr(0, friendlyName.size() - suffix.size());
  }
  return friendlyName;
}

PortInfo PlainPort(const std::string& name) {
  PortInfo port;
  port.name = name;
  port.devicePath = "\\\\.\\" + name;
  return port;
}

}  // namespace

std::optional<PortInfo> PortInfoFromProperties(const WindowsPortProperties& device) {
  if (!StartsWith(device.portName, "COM")) return std::nullopt;
  PortInfo port = PlainPort(device.portName);
  std::vector<std::string> ids = device.hardwareIds;
  // Last, so it is consulted only when no hardware id has both numbers.
  ids.push_back(device.instanceId);
  for (const std::string& id : ids) {
    const std::string upper = Upper(id);
    const auto vendor = HexAfter(upper, "VID_");
    const auto product = HexAfter(upper, "PID_");
    if (vendor && product) {
      port.usbVendorId = vendor;
      port.usbProductId = product;
      break;
    }
  }
  port.serialNumber = FtdiSerial(device.instanceId);
  if (port.serialNumber.empty()) port.serialNumber = UsbSerial(device.instanceId);
  if (port.serialNumber.empty()) port.serialNumber = UsbSerial(device.parentInstanceId);
  port.manufacturer = device.manufacturer;
  port.product = ProductOf(device.friendlyName, device.portName);
  return port;
}

std::vector<PortInfo> ListWindowsPorts(PortPropertySource& source) {
  std::vector<PortInfo> ports;
  // Reads the growing list, so repeats within one source are dropped too, whatever their case.
  const auto listed = [&ports](const std::string& name) {
    return std::any_of(ports.begin(), ports.end(),
                       [&](const PortInfo& p) { return Upper(p.name) == Upper(name); });
  };
  if (auto devices = source.Devices()) {
    for (const WindowsPortProperties& device : *devices) {
      auto port = PortInfoFromProperties(device);
      if (port && !listed(port->name)) ports.push_back(std::move(*port));
    }
  }
  for (const std::string& name : source.RegistryNames()) {
    if (!name.empty() && !listed(name)) ports.push_back(PlainPort(name));
  }
  return ports;
}

}  // namespace brevant::platform
