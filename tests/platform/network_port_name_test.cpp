/*
 * Checks tables of port names against three functions: one that recognises a network name, one
 * that parses it, and one that cuts a colon-separated list into names. Recognising and parsing are
 * checked apart, because a name can be meant for the network and still yield no address. The list
 * cases then mix such names, which hold colons themselves, with plain paths.
 */
#include "platform/network_port_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevant::platform {
namespace {

TEST(NetworkPortName, ParsesSchemeHostAndPort) {
  struct Case {
    const char* name;
    bool network;  // meant as a network port
    bool parses;
    NetworkScheme scheme;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"tcp://127.0.0.1:4001", true, true, NetworkScheme::kTcp, "127.0.0.1", 4001},
      {"rfc2217://rack7.lab:2217", true, true, NetworkScheme::kRfc2217, "rack7.lab", 2217},
      {"rfc2217://[::1]:65535", true, true, NetworkScheme::kRfc2217, "::1", 65535},
      {"tcp://127.0.0.1", true, false, {}, "", 0},        // no port
      {"tcp://127.0.0.1:0", true, false, {}, "", 0},      // port 0
      {"tcp://127.0.0.1:65536", true, false, {}, "", 0},  // too big
      {"tcp://127.0.0.1:40a", true, false, {}, "", 0},
      {"tcp://:4001", true, false, {}, "", 0},            // no host
      {"tcp://[::1]4001", true, false, {}, "", 0},        // no ':' after the bracket
      {"telnet://127.0.0.1:23", true, false, {}, "", 0},  // a scheme not spoken
      {"/dev/ttyUSB0", false, false, {}, "", 0},
      {"ttyUSB0", false, false, {}, "", 0},
      {"COM3", false, false, {}, "", 0},
      {"/tmp/odd://name", false, false, {}, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNetworkPortName(c.name), c.network) << c.name;
    const auto address = ParseNetworkPortName(c.name);
    ASSERT_EQ(address.has_value(), c.parses) << c.name;
    // A name that does not parse has no address to look into, so the scheme, host and port columns
    // of its row go unread.
    if (!address) continue;
    EXPECT_EQ(address->scheme, c.scheme) << c.name;
    EXPECT_EQ(address->host, c.host) << c.name;
    EXPECT_EQ(address->port, c.port) << c.name;
  }
}

TEST(NetworkPortName, SplitsAPortListWithNetworkNamesInIt) {
  using Names = std::vector<std::string>;
  // In the third list the empty entry between the two colons is dropped, and the colons inside
  // "[::1]" and before 2217 stay in the name. The next colon separates, which leaves three names.
  struct Case {
    const char* list;
    Names names;
  } cases[] = {
      {"/tmp/a:/tmp/b", {"/tmp/a", "/tmp/b"}},
      {"tcp://127.0.0.1:4001:/tmp/a", {"tcp://127.0.0.1:4001", "/tmp/a"}},
      {"/tmp/a::rfc2217://[::1]:2217:tcp://h:1", {"/tmp/a", "rfc2217://[::1]:2217", "tcp://h:1"}},
      {"rfc2217://host", {"rfc2217://host"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitPortList(c.list), c.names) << c.list;
}

}  // namespace
}  // namespace brevant::platform
