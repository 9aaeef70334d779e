#pragma once
// Resolving a serial server's name and connecting to it over TCP, within
// kNetworkConnectTimeout, for the network serial devices. One file per OS:
// posix/tcp_connect.cpp (a resolver thread, non-blocking connect with poll,
// cancellable by CancelNetworkOpens), win32/tcp_connect.cpp (Winsock,
// non-blocking connect with select).
//
// The connected socket has no coalescing of small segments and TCP
// keep-alive probes, so that a server that vanished without closing
// (power, cable) ends a pending read within seconds.

#include <cstdint>
#include <string>

#include "platform/network_port_name.h"

namespace brevant::platform {

// The system's socket: an int descriptor on POSIX, a SOCKET on Windows; both
// fit this integer.
using NativeSocket = std::uintptr_t;

struct TcpConnectResult {
  bool connected = false;
  NativeSocket socket = 0;  // the connected socket, owned by the caller; only when connected
  std::uint32_t error = 0;  // the system error code when not connected
  std::string reason;       // why, for the operator, when the code alone does not say; may be empty
};

// Resolves `address.host` and connects to `address.port`, trying each
// address found until one connects. Bounded by kNetworkConnectTimeout
// (POSIX: the resolution counts against it). Nothing is awaited once the
// connection stands: a server that refuses it with words of its own ("Port
// already in use") is told by the session when it closes
// (SerialServerSession::ServerRefusal).
TcpConnectResult ConnectTcp(const NetworkPortAddress& address);

}  // namespace brevant::platform
