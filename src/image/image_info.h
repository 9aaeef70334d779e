#pragma once
// The record describing what the image buffer holds after a load.

#include <cstdint>

namespace brevant {

inline constexpr std::int32_t kImageRaw = 0;
inline constexpr std::int32_t kImageHex = 1;

// Size of the image buffer: the largest image the loader accepts.
inline constexpr std::uint32_t IMAGE_BUFFER_SIZE = 0x20000;

struct ImageInfo {
  std::int32_t kind = kImageRaw;   // kImageRaw or kImageHex
  std::uint32_t startAddress = 0;  // device address of the buffer's first byte
  std::uint32_t size = 0;          // image length in bytes from the buffer's start
  std::uint16_t checksum = 0;  // ImageChecksum of the first `size` bytes; 0 if no load succeeded
};

}  // namespace brevant
