#pragma once
// The one-line progress display of a flash run. Pure formatting.

#include <cstdint>
#include <string>

namespace brevant::cli {

// "[#########...........]  45%  29440/65536 B  10.9 KiB/s  0:03 left"
std::string ProgressLine(std::uint32_t sent, std::uint32_t total, double seconds, int width = 30);

// One line of progress for a log: "written 29440/65536 bytes (44 %), 10.9 KiB/s"
std::string ProgressText(std::uint32_t bytes, std::uint32_t total, double seconds);

}  // namespace brevant::cli
