#pragma once
// Where a loaded image goes on the board. A file's addresses are the
// board's: APROM spans [base, base + 64 KiB), and each byte of a HEX,
// S-record or ELF file is written at its own address there, the bytes before
// the lowest one and the holes sent as 0x00. A raw file has no addresses: its
// first byte goes to APROM's first. Data outside APROM are never moved in:
// the image does not fit, and `outside` says where the first such byte is.

#include <cstdint>

#include "image/image_error.h"

namespace brevant {

struct ImagePlacement {
  std::uint32_t base = 0;     // APROM's first address in the file's terms
  bool fits = true;           // every data byte lies in APROM
  std::uint64_t outside = 0;  // !fits: the first address outside APROM, in the file's order
  FilePlace place;            // !fits: where that address is in the file
};

}  // namespace brevant
