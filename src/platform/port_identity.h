#pragma once
// Which device a local port's name leads to now. A station knows a board by
// this, not by its port's path: a port replaced or re-plugged between two
// looks has another identity, so it is a new board; and two names of one
// device have the same.
// Backends: posix/port_identity.cpp (the device node's st_dev and st_ino
// and the device number it stands for, st_rdev, after following links);
// win32/port_identity.cpp (there while the system's list of serial ports,
// the registry's SERIALCOMM, names it; a COM port has no node number: the
// device path stands for it, so a board there is new only when its port has
// left the list and come back).

#include <cstdint>
#include <optional>
#include <string>

namespace brevant::platform {

struct PortIdentity {
  std::uint64_t node = 0;    // the file system the node lies on (st_dev)
  std::uint64_t inode = 0;   // the node itself (st_ino)
  std::uint64_t device = 0;  // the device it stands for (st_rdev; 0: none)

  bool operator==(const PortIdentity&) const = default;
};

// The identity of the local port `portName` (a name from the port list or a
// path); empty when it is not there. Network ports have none.
std::optional<PortIdentity> IdentifyPort(const std::string& portName);

// Whether two identities lead to one device: the same node, or two nodes
// standing for the same device number.
inline bool SameDevice(const PortIdentity& a, const PortIdentity& b) {
  return a == b || (a.device != 0 && a.device == b.device);
}

}  // namespace brevant::platform
