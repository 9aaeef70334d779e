#pragma once
// The 16-bit checksum shown for a firmware image.

#include <cstddef>
#include <cstdint>

namespace brevant {

// Sum of `length` bytes, each 0..255, modulo 65,536; 0 for length 0.
std::uint16_t ImageChecksum(const std::uint8_t* data, std::size_t length);

}  // namespace brevant
