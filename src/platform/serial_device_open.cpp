/*
 * Routes an open by the form of the name and returns the chosen opener's result unchanged.
 */
#include "platform/network_port_name.h"
#include "platform/serial_device.h"

namespace brevant::platform {

SerialOpenResult OpenSerialDevice(const std::string& devicePath) {
  if (IsNetworkPortName(devicePath)) return OpenNetworkSerialDevice(devicePath);
  return OpenLocalSerialDevice(devicePath);
}

}  // namespace brevant::platform
