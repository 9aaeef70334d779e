#pragma once
// The address the dashboard listens on: HOST:PORT, [IPV6]:PORT, or PORT
// alone (on the loopback address). Parsing is pure; ListenProblem asks the
// system why an address cannot be listened on (posix/listen_address.cpp).

#include <optional>
#include <string>
#include <string_view>

namespace brevant::dashboard {

inline constexpr const char* kDefaultListen = "127.0.0.1:8080";

struct ListenAddress {
  std::string host;  // as the system takes it: "127.0.0.1", "::1", "0.0.0.0"
  int port = 0;      // 0: any free port (the tests' choice)
};

// None when `text` is no address with a port from 0 to 65535.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// "127.0.0.1:8080", "[::1]:8080".
std::string ListenAddressText(const ListenAddress& address);

// Why listening on `address` fails, in words ("the address is already in
// use: another program listens there"), found by trying it once.
std::string ListenProblem(const ListenAddress& address);

}  // namespace brevant::dashboard
