#pragma once
// The one-line progress display of a flash run. Pure formatting.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brevant::cli {

// "[#########...........]  45%  29440/65536 B  10.9 KiB/s  0:03 left"
std::string ProgressLine(std::uint32_t sent, std::uint32_t total, double seconds, int width = 30);

// ProgressLine in at most `columns` columns: the bar as wide as fits (at most
// `maxBar`) with every figure; where that does not fit, a bar with the share,
// the rate and the time left ("[##...] 50%  8.0 KiB/s  0:04 left"); else these
// alone, shortened to fit.
std::string ProgressLineIn(std::uint32_t sent, std::uint32_t total, double seconds,
                           std::size_t columns, std::size_t maxBar);

// One line of progress for a log: "written 29440/65536 bytes (44 %), 10.9 KiB/s"
std::string ProgressText(std::uint32_t bytes, std::uint32_t total, double seconds);

}  // namespace brevant::cli
