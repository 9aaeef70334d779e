#include "platform/port_identity.h"

#include <algorithm>

#include "platform/serial_device.h"
#include "platform/win32/registry_ports.h"

namespace brevant::platform {
namespace {

std::string Folded(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return text;
}

}  // namespace

std::optional<PortIdentity> IdentifyListedPort(const std::string& portName,
                                               const std::vector<std::string>& listed) {
  const std::string path = Folded(SerialDevicePath(portName));
  const bool there = std::any_of(listed.begin(), listed.end(), [&](const std::string& name) {
    return Folded(SerialDevicePath(name)) == path;
  });
  if (!there) return std::nullopt;
  // No node number here: the device path, case folded, stands for the port.
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  return PortIdentity{0, hash, hash};
}

std::optional<PortIdentity> IdentifyPort(const std::string& portName) {
  // The system's list of serial ports: a port's driver adds its name when
  // the device comes and takes it away when the device goes. A few registry
  // calls, cheap enough for every look of every port (the device list of
  // SetupAPI, which `list` reads besides, is not).
  return IdentifyListedPort(portName, RegistryPortNames(HKEY_LOCAL_MACHINE, kSerialCommKey));
}

}  // namespace brevant::platform
