/*
 * Turns an option's text into a serial number or the sentence that refuses it; empty text leaves
 * `out` untouched, and a trailing line end is refused whatever the parser says.
 */
#include "cli/options/serial_number_option.h"

#include <cstdint>

#include "update/serial_counter.h"

namespace brevant::cli {

std::string SerialNumberUsageError(const std::string& text, const char* option,
                                   std::optional<std::uint64_t>& out) {
  if (text.empty()) return {};
  const std::optional<std::uint64_t> n = ParseSerialFileText(text);
  if (!n || text.back() == '\n' || *n > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::string(option) + " needs a whole number from 0 to 9223372036854775807, got '" +
           text + "'";
  }
  out = n;
  return {};
}

}  // namespace brevant::cli
