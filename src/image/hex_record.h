#pragma once
// The fixed character layout of one Intel HEX record line:
//   0      ':'
//   1-2    byte count LL
//   3-6    address AAAA
//   7-8    record type TT
//   9...   data, two characters per byte (types 02 and 04: the 16-bit value
//          in characters 9 to 12)
//   then   two characters of record checksum
// Only blanks may follow the checksum (spaces, tabs, carriage returns; the
// line end itself the line reader removes): anything else is what a lost line
// break leaves, two records run together, and the line is refused.

#include <cstdint>
#include <string_view>

namespace brevant {

inline constexpr std::uint32_t kHexData = 0x00;
inline constexpr std::uint32_t kHexEndOfFile = 0x01;
inline constexpr std::uint32_t kHexExtSegment = 0x02;
inline constexpr std::uint32_t kHexExtLinear = 0x04;
inline constexpr std::uint32_t kHexStartLinear = 0x05;  // the highest type a HEX file has

// A HEX file larger than this is no image's: refused before it is read.
inline constexpr std::uint64_t kHexFileLimit = 16u * 1024 * 1024;

struct HexRecord {
  std::uint32_t count = 0;    // LL
  std::uint32_t address = 0;  // AAAA
  std::uint32_t type = 0;     // TT
};

// `line` without the blanks that may follow a record's checksum: spaces,
// tabs and carriage returns (a text-mode write of CR LF leaves CR CR LF).
// Every check below reads the line this returns.
std::string_view WithoutTrailingBlanks(std::string_view line);

enum class HexLine {
  kRecord,    // a record whose fields all lie within the line
  kNoColon,   // the first character is not ':' (an empty line included)
  kTooShort,  // the line ends before the fields read from it
};

// Reads the header fields of `line` into `record` and checks that every
// field this reader uses lies within the line: at least 11 characters, at
// least 11 + 2 x LL for a data record, at least 13 for types 02 and 04.
HexLine ReadHexRecordHeader(std::string_view line, HexRecord& record);

enum class HexRecordCheck {
  kOk,
  kTooShort,     // the line ends before the checksum its byte count calls for
  kTrailing,     // characters other than blanks follow the checksum
  kUnknownType,  // a record type other than 00 to 05
  kChecksum,     // the record checksum does not match
};

// The checks of a whole record whose header passed ReadHexRecordHeader: its
// length is exactly that of its fields, its type is known, and its bytes
// with the checksum sum to zero.
HexRecordCheck CheckHexRecord(std::string_view line, const HexRecord& record);

// Data byte `index` of a data record whose line passed the check above.
std::uint8_t HexDataByte(std::string_view line, std::uint32_t index);

// The record checksum of a data record whose line passed the check above.
std::uint8_t HexRecordChecksum(std::string_view line, std::uint32_t count);

// The 16-bit value of a type 02 or 04 record whose line passed the check.
std::uint32_t HexExtendedValue(std::string_view line);

// What an extended address record adds to the addresses of the data
// records that follow it: the value x 16 for type 02, x 65,536 for type 04.
std::uint32_t HexAddressBase(std::uint32_t type, std::uint32_t value);

}  // namespace brevant
