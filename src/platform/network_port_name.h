#pragma once
// Port names that reach a serial port over the network through a serial
// server: "tcp://HOST:PORT" carries the byte stream as it is,
// "rfc2217://HOST:PORT" speaks Telnet with the COM-PORT-OPTION so that the
// line settings and purges reach the server's port. HOST is a name, an IPv4
// address or a bracketed IPv6 address ("[::1]"). Pure: parsing only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevant::platform {

enum class NetworkScheme { kTcp, kRfc2217 };

struct NetworkPortAddress {
  NetworkScheme scheme = NetworkScheme::kTcp;
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;
};

// Whether `name` is meant as a network port: it has a "scheme://" prefix,
// whether or not the scheme is one this system speaks.
bool IsNetworkPortName(std::string_view name);

// "HOST:PORT", an IPv6 address in brackets: "[::1]:4000".
std::string NetworkEndpointText(const NetworkPortAddress& address);

// The address of a network port name; empty when the name is no network
// port name, its scheme is unknown, or its host or port is missing or bad.
std::optional<NetworkPortAddress> ParseNetworkPortName(std::string_view name);

// Splits a list of port names separated by ':' (BREVANT_EXTRA_PORTS). A
// network port name keeps the ':' before its port number; a ':' ends it
// only after that number.
std::vector<std::string> SplitPortList(std::string_view list);

}  // namespace brevant::platform
