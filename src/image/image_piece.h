#pragma once
// What the S-record and ELF readers make of a file: its data, piece by piece
// in the file's order, each at the address the file gives it and with where
// it stands in the file. Pure data; the loader lays the pieces out.

#include <cstdint>
#include <optional>
#include <vector>

#include "image/image_error.h"

namespace brevant {

struct ImagePiece {
  std::uint32_t address = 0;  // of the first byte
  FilePlace place;
  std::vector<std::uint8_t> bytes;
};

// The pieces of a file, or why it cannot be read (`error` set; the pieces
// then hold what came before the fault).
struct ImageRead {
  std::vector<ImagePiece> pieces;
  std::optional<ImageError> error;
};

}  // namespace brevant
