#pragma once
// What `brevant-cli list` prints for the ports it found. Pure: text only.

#include <string>
#include <vector>

#include "platform/serial_ports.h"

namespace brevant::cli {

// One line per port: name, device path, then what is known of its USB
// device (vendor:product ids, manufacturer and product, serial number),
// tab-separated; a port with a stable name gets a second, indented line
// with it.
std::string PortListText(const std::vector<platform::PortInfo>& ports);

// A JSON array with one object per port; USB ids are four-digit lower-case
// hexadecimal strings ("0403"), fields the system does not know are left
// out.
std::string PortListJson(const std::vector<platform::PortInfo>& ports);

// The stable name of the port given as `port`: itself when it is one (a
// /dev/serial/by-id/... path or a network port name), else the stable name
// of the listed port with that name or device path; empty when none.
std::string StableNameOf(const std::string& port, const std::vector<platform::PortInfo>& listed);

}  // namespace brevant::cli
