#pragma once
// The Windows port list from the device properties the system keeps for each
// port (SetupAPI, the "Ports" device class), with the registry's list of port
// names as the fallback for ports that have no such device. Pure: the
// properties come through PortPropertySource, whose real implementation is
// in win32/serial_ports.cpp and whose table fakes are in
// tests/platform/windows_port_properties_test.cpp.

#include <optional>
#include <string>
#include <vector>

#include "platform/serial_ports.h"

namespace brevant::platform {

// What the system says about one device of the ports class.
struct WindowsPortProperties {
  std::string portName;                  // the value PortName in the device's key: COM3
  std::string friendlyName;              // SPDRP_FRIENDLYNAME: "USB Serial Port (COM3)"
  std::string manufacturer;              // SPDRP_MFG: "FTDI"
  std::vector<std::string> hardwareIds;  // SPDRP_HARDWAREID, most specific first
  std::string instanceId;                // USB\VID_10C4&PID_EA60\0001
  std::string parentInstanceId;          // the parent device's instance id; empty when none
};

class PortPropertySource {
 public:
  virtual ~PortPropertySource() = default;
  // The devices of the ports class that are present; empty when the
  // system's device list cannot be read.
  virtual std::optional<std::vector<WindowsPortProperties>> Devices() = 0;
  // The port names of the registry's list (HARDWARE\DEVICEMAP\SERIALCOMM).
  virtual std::vector<std::string> RegistryNames() = 0;
};

// The port's entry: name and device path (\\.\COM3), the USB vendor and
// product ids from the first hardware id that has both VID_ and PID_, the
// serial number from the instance id (or, for an interface of a composite
// device, its parent's) unless the system made that part up, the
// manufacturer, and the product: the friendly name without "(COM3)".
// Empty for a device without a COM port name (a printer port, LPT1).
std::optional<PortInfo> PortInfoFromProperties(const WindowsPortProperties& device);

// Every COM port of the device list, followed by the registry's names that
// are not among them, in the order given.
std::vector<PortInfo> ListWindowsPorts(PortPropertySource& source);

}  // namespace brevant::platform
