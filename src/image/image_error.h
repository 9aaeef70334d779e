#pragma once
// Why a firmware file could not be loaded: a typed reason with what a person
// needs to fix it (the HEX or S-record line, the ELF segment, the size against
// the limit, the system's error). The loader reports these; each front end
// words them itself.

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
  kHexOutOfRange,  // `place`'s data at `address` lie more than the buffer above `lowest`
                   // (any format; `line` too for a HEX or S-record file)
  kHexNoEnd,       // the end-of-file record is missing
  kConflict,       // `place` and `otherPlace` give `address` different bytes
  kSrecSyntax,     // `line` is not a well-formed S-record: `detail`
  kSrecChecksum,   // `line`'s record checksum is wrong
  kSrecCount,      // `line`'s S5 or S6 record counts `size` data records, not `limit`
  kSrecNoEnd,      // no S7, S8 or S9 record ends the data
  kElfMalformed,   // not an ELF program this reader takes: `detail` (`place`: the segment
                   // when it is about one)
};

// Where in a file a piece of data comes from: a line of a HEX or S-record
// file (from 1), or a segment of an ELF program (its program header's index,
// from 0, as the toolchains number them). `number` 0 with `segment` false:
// nowhere in particular (a raw file, a whole-file fault).
struct FilePlace {
  bool segment = false;
  std::uint32_t number = 0;
  friend bool operator==(const FilePlace&, const FilePlace&) = default;
};

struct ImageError {
  ImageProblem problem = ImageProblem::kNone;
  std::uint32_t line = 0;         // 1-based HEX line, 0 when not about a line
  std::uint64_t size = 0;         // kTooBig: the image's size
  std::uint32_t limit = 0;        // kTooBig: the largest size accepted
  std::uint32_t systemError = 0;  // kUnreadable: the system's error code
  std::string detail;             // kHexSyntax, kSrecSyntax, kElfMalformed: what is wrong;
                                  // kTooBig: "hex file" when the HEX file itself is too big
  std::uint64_t address = 0;      // kHexOutOfRange, kConflict: the address named
  std::uint32_t lowest = 0;       // kHexOutOfRange: the file's lowest data address
  FilePlace place;                // kHexOutOfRange, kConflict, kElfMalformed
  FilePlace otherPlace;           // kConflict: the earlier record or segment
};

}  // namespace brevant
