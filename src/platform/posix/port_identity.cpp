#include "platform/port_identity.h"

#include <sys/stat.h>

#include "platform/serial_device.h"

namespace brevant::platform {

std::optional<PortIdentity> IdentifyPort(const std::string& portName) {
  // One stat, links followed: a station asks this every poll interval, on
  // every port, so no scan of the port list.
  struct stat st {};
  if (::stat(SerialDevicePath(portName).c_str(), &st) != 0) return std::nullopt;
  const std::uint64_t device = S_ISCHR(st.st_mode) ? static_cast<std::uint64_t>(st.st_rdev) : 0;
  return PortIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      device};
}

}  // namespace brevant::platform
