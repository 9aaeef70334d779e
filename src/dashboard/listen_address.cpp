/*
 * Converts between listen address text and its host and port, storing an IPv6 host without
 * brackets and putting them back when printing.
 */
#include "dashboard/listen_address.h"

#include <charconv>

namespace brevant::dashboard {

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress a;
  std::string_view port = text;
  // The last colon separates the port, so "[::1]:8080" splits correctly; a bare "::1:8080" is
  // refused below as ambiguous.
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
      return std::nullopt;  // an IPv6 address needs its brackets
    }
    if (host.empty()) return std::nullopt;
    a.host = std::string(host);
  } else {
    a.host = "127.0.0.1";
  }
  // Five characters are enough for 65535.
  if (port.empty() || port.size() > 5) return std::nullopt;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), a.port);
  // from_chars accepts a minus sign for an int, hence the check below zero.
  if (error != std::errc() || end != port.data() + port.size() || a.port < 0 || a.port > 65535) {
    return std::nullopt;
  }
  return a;
}

std::string ListenAddressText(const ListenAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace brevant::dashboard
