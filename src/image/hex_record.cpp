/*
 * Takes one record line apart in stages. The header check shows that the fields lie inside the
 * line, and the whole-record check then compares length, type and sum. The small readers after
 * them index the line without a bounds check, so they depend on those stages having passed.
 */
#include "image/hex_record.h"

#include "image/hex_field.h"

namespace brevant {

std::string_view WithoutTrailingBlanks(std::string_view line) {
  const std::size_t last = line.find_last_not_of(" \t\r");
  return line.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

HexLine ReadHexRecordHeader(std::string_view line, HexRecord& record) {
  if (line.empty() || line[0] != ':') return HexLine::kNoColon;
  if (line.size() < 11) return HexLine::kTooShort;
  record.count = ParseHexField(line.data() + 1, 2);
  record.address = ParseHexField(line.data() + 3, 4);
  record.type = ParseHexField(line.data() + 7, 2);
  // A count field of "-1" parses to 0xFFFFFFFF. In 32 bits the length would wrap to 9 and pass, so
  // it is worked out in 64.
  if (record.type == kHexData && line.size() < 11 + 2 * static_cast<std::uint64_t>(record.count)) {
    return HexLine::kTooShort;
  }
  if ((record.type == kHexExtSegment || record.type == kHexExtLinear) && line.size() < 13) {
    return HexLine::kTooShort;
  }
  return HexLine::kRecord;
}

HexRecordCheck CheckHexRecord(std::string_view line, const HexRecord& record) {
  const std::uint64_t length = 11 + 2 * std::uint64_t{record.count};
  if (line.size() < length) return HexRecordCheck::kTooShort;
  if (line.size() > length) return HexRecordCheck::kTrailing;
  if (record.type > kHexStartLinear) return HexRecordCheck::kUnknownType;
  std::uint32_t sum = 0;
  // The checksum pair is summed as well: ":0100000041BE" gives 01 + 41 + BE = 0x100, whose low
  // byte is zero.
  for (std::size_t at = 1; at + 1 < line.size(); at += 2) sum += ParseHexField(line.data() + at, 2);
  return (sum & 0xFF) == 0 ? HexRecordCheck::kOk : HexRecordCheck::kChecksum;
}

std::uint8_t HexDataByte(std::string_view line, std::uint32_t index) {
  return static_cast<std::uint8_t>(ParseHexField(line.data() + 9 + 2 * std::size_t{index}, 2));
}

std::uint8_t HexRecordChecksum(std::string_view line, std::uint32_t count) {
  return static_cast<std::uint8_t>(ParseHexField(line.data() + 9 + 2 * std::size_t{count}, 2));
}

std::uint32_t HexExtendedValue(std::string_view line) {
  return ParseHexField(line.data() + 9, 4);
}

std::uint32_t HexAddressBase(std::uint32_t type, std::uint32_t value) {
  return type == kHexExtSegment ? value * 16u : value * 65536u;
}

}  // namespace brevant
