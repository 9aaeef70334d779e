#include "platform/port_identity.h"

#include <algorithm>
#include <cctype>

#include "platform/port_presence.h"
#include "platform/serial_device.h"

namespace brevant::platform {

std::optional<PortIdentity> IdentifyPort(const std::string& portName) {
  if (!SerialPortPresent(portName)) return std::nullopt;
  // No node number here: the device path, case folded, stands for the port.
  std::string path = SerialDevicePath(portName);
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  return PortIdentity{0, hash, hash};
}

}  // namespace brevant::platform
