#include "platform/port_presence.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/network_port_name.h"
#include "platform/serial_device.h"
#include "platform/serial_ports.h"

namespace brevant::platform {

bool SerialPortPresent(const std::string& portName) {
  if (IsNetworkPortName(portName)) return true;
  const std::string path = SerialDevicePath(portName);
  std::error_code ec;
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  if (std::filesystem::exists(file, ec)) return true;
  // Device paths that are no files (\\.\COM3) are known by the port list.
  const auto ports = EnumComPorts();
  return std::any_of(ports.begin(), ports.end(),
                     [&](const PortInfo& p) { return p.devicePath == path; });
}

}  // namespace brevant::platform
