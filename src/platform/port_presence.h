#pragma once
// Whether a port is there to be opened: a board being plugged in makes its
// port appear. Local ports are present when their device path exists or the
// system lists them; a network port counts as present, since its server
// answers whether or not a board is behind it. Portable
// (port_presence.cpp), on top of serial_ports.h and network_port_name.h.

#include <string>

namespace brevant::platform {

bool SerialPortPresent(const std::string& portName);

}  // namespace brevant::platform
