/*
 * Parses port names from their text alone, without resolving or connecting. SchemePrefixLength
 * decides what counts as a network name, and the name test, the parser and the list splitter all
 * rely on it, so they agree. The parser is stricter than the test: it also needs a known scheme, a
 * host and a port.
 */
#include "platform/network_port_name.h"

#include <cctype>

namespace brevant::platform {
namespace {

constexpr std::string_view kSchemeEnd = "://";

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The length of a leading "scheme://", 0 when there is none.
std::size_t SchemePrefixLength(std::string_view text) {
  const std::size_t end = text.find(kSchemeEnd);
  if (end == std::string_view::npos || end == 0) return 0;
  if (std::isalpha(static_cast<unsigned char>(text.front())) == 0) return 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (!IsSchemeChar(text[i])) return 0;
  }
  return end + kSchemeEnd.size();
}

std::optional<std::uint16_t> PortNumber(std::string_view digits) {
  // Five digits keep the value at 99999 or less, so it cannot overflow. "00080" gives 80, while
  // "000080" is refused for its length.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool IsNetworkPortName(std::string_view name) {
  return SchemePrefixLength(name) != 0;
}

std::optional<NetworkPortAddress> ParseNetworkPortName(std::string_view name) {
  const std::size_t prefix = SchemePrefixLength(name);
  if (prefix == 0) return std::nullopt;
  const std::string_view scheme = name.substr(0, prefix - kSchemeEnd.size());
  NetworkPortAddress address;
  if (scheme == "tcp") {
    address.scheme = NetworkScheme::kTcp;
  } else if (scheme == "rfc2217") {
    address.scheme = NetworkScheme::kRfc2217;
  } else {
    return std::nullopt;
  }
  std::string_view rest = name.substr(prefix);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // For "[::1]:4000" the bracket closes at 4, the host is "::1" and the rest "4000".
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return std::nullopt;
    }
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 2);
  } else {
    // The first ':' ends the host, so an IPv6 address without brackets fails: "fe80::1:4000"
    // leaves ":1:4000", which is no port number.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
    if (host.find_first_of("/[]@ ") != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  const auto port = PortNumber(rest);
  if (!port) return std::nullopt;
  address.host = std::string(host);
  address.port = *port;
  return address;
}

std::vector<std::string> SplitPortList(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(':', start);
    const std::size_t prefix = SchemePrefixLength(list.substr(start));
    if (prefix != 0) {
      // scheme://host:port: the separator is the first ':' after the port
      // number, which follows the host's last ':' (or its closing bracket).
      std::size_t hostStart = start + prefix;
      std::size_t portColon = std::string_view::npos;
      if (hostStart < list.size() && list[hostStart] == '[') {
        const std::size_t close = list.find(']', hostStart);
        if (close != std::string_view::npos) portColon = close + 1;
      } else {
        portColon = list.find(':', hostStart);
      }
      end = portColon == std::string_view::npos ? portColon : list.find(':', portColon + 1);
    }
    if (end == std::string_view::npos) end = list.size();
    // Empty entries are dropped: "a::b" gives "a" and "b".
    if (end > start) names.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string NetworkEndpointText(const NetworkPortAddress& a) {
  const bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

}  // namespace brevant::platform
