#pragma once
// A serial number as an option takes it (records init --first-serial and
// --last-serial, report --serial): a whole number from 0 to 2^63 - 1.

#include <cstdint>
#include <optional>
#include <string>

namespace brevant::cli {

// `text` as typed for `option` (empty: not given) into `out`; empty, or the
// usage error.
std::string SerialNumberUsageError(const std::string& text, const char* option,
                                   std::optional<std::uint64_t>& out);

}  // namespace brevant::cli
