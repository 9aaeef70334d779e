// Feeds arbitrary text to the port-name parser and the port-list splitter.
// A name that parses is a network port name, and the address it gives,
// written back as a name, parses to the same address. The splitter's parts
// come from the list, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/network_port_name.h"

using namespace brevant::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto address = ParseNetworkPortName(text);
  if (address) {
    if (!IsNetworkPortName(text)) std::abort();
    const bool v6 = address->host.find(':') != std::string::npos;
    const std::string again =
        std::string(address->scheme == NetworkScheme::kRfc2217 ? "rfc2217" : "tcp") + "://" +
        (v6 ? "[" + address->host + "]" : address->host) + ":" + std::to_string(address->port);
    const auto reparsed = ParseNetworkPortName(again);
    if (!reparsed || reparsed->scheme != address->scheme || reparsed->host != address->host ||
        reparsed->port != address->port) {
      std::abort();
    }
  }
  // Every part is found in the list, each after the one before.
  std::size_t from = 0;
  for (const std::string& part : SplitPortList(text)) {
    const auto at = text.find(part, from);
    if (at == std::string_view::npos) std::abort();
    from = at + part.size();
  }
  return 0;
}
