#pragma once
// One brevant-cli per port: a station, a flash, a gang run and leave-dfu
// take the locks of their ports at start (platform/port_lock.h) and hold
// them to the end, a station for its whole life, also while a port is
// absent. A port another one holds is refused at start with exit 4, naming
// the port. And one device given under two names is a usage error.

#include <string>
#include <vector>

#include "platform/port_lock.h"
#include "platform/serial_ports.h"

namespace brevant::cli {

// What a port's lock is named after: a network port's "HOST:PORT" (the
// scheme aside: both reach one server port), else the port's stable name
// (its /dev/serial/by-id path) when the port list knows one, else its device
// path.
std::string PortLockKey(const std::string& port, const std::vector<platform::PortInfo>& listed);

struct PortClaims {
  std::vector<platform::PortLock> locks;  // held while this lives
  int exitCode = 0;                       // 0: every port's lock is held; else EXIT_PORT
  std::string error;                      // why not, naming the port
};

// Takes the lock of every port in `ports`, or of none.
PortClaims ClaimPorts(const std::vector<std::string>& ports);

// Two of `ports` that lead to one device (two names of one device node, two
// nodes of one device number, one server port twice): the usage error's
// text; empty when there are none. A local port that is not there now is
// not compared.
std::string SameDeviceError(const std::vector<std::string>& ports);

}  // namespace brevant::cli
