#pragma once
// The record describing what the image buffer holds after a load.

#include <cstdint>

namespace brevant {

inline constexpr std::int32_t kImageRaw = 0;
inline constexpr std::int32_t kImageHex = 1;
inline constexpr std::int32_t kImageSrec = 2;  // Motorola S-records
inline constexpr std::int32_t kImageElf = 3;   // an ELF program

// Size of the image buffer: the largest image the loader accepts.
inline constexpr std::uint32_t IMAGE_BUFFER_SIZE = 0x20000;

struct ImageInfo {
  std::int32_t kind = kImageRaw;   // kImageRaw, kImageHex, kImageSrec or kImageElf
  std::uint32_t startAddress = 0;  // the file's address of the buffer's first byte: its lowest
                                   // data address (0 for a raw file)
  std::uint32_t size = 0;          // image length in bytes from the buffer's start
  std::uint16_t checksum = 0;  // ImageChecksum of the first `size` bytes; 0 if no load succeeded
};

}  // namespace brevant
