/*
 * Adds up the bytes; wrapping at 32 bits leaves the low 16 intact.
 */
#include "image/image_checksum.h"

namespace brevant {

std::uint16_t ImageChecksum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += data[i];
  return static_cast<std::uint16_t>(sum);
}

}  // namespace brevant
