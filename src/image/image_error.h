#pragma once
// Why a firmware file could not be loaded: a typed reason with what a person
// needs to fix it (the HEX line, the size against the limit, the system's
// error). The loader reports these; each front end words them itself.

#include <cstdint>
#include <string>

namespace brevant {

enum class ImageProblem : std::uint8_t {
  kNone,
  kNotFound,       // no such file (`systemError`: the system's code, when it said so)
  kNotAFile,       // a directory (`systemError`: "is a directory"), device or pipe
  kUnreadable,     // looking at, opening or reading failed: `systemError`
  kTooBig,         // `size` bytes where the buffer holds `limit`
  kHexSyntax,      // `line` is not a well-formed record: `detail`
  kHexChecksum,    // `line`'s record checksum is wrong
  kHexOutOfRange,  // `line`'s data lies beyond the buffer measured from the lowest address
  kHexNoEnd,       // the end-of-file record is missing
};

struct ImageError {
  ImageProblem problem = ImageProblem::kNone;
  std::uint32_t line = 0;         // 1-based HEX line, 0 when not about a line
  std::uint64_t size = 0;         // kTooBig: the image's size
  std::uint32_t limit = 0;        // kTooBig: the largest size accepted
  std::uint32_t systemError = 0;  // kUnreadable: the system's error code
  std::string detail;             // kHexSyntax: what is wrong with the line; kTooBig:
                                  // "hex file" when the HEX file itself is too big
};

}  // namespace brevant
