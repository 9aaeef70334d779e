// Hand-made files the loader must read as their formats define, and place at
// the board's addresses or refuse with words that name where they do not
// fit: what `flash`, gang, `station` and `info` say (exit 3).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "update/image_check.h"

namespace brevant {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One Intel HEX record line with a right checksum.
std::string Rec(std::uint32_t type, std::uint16_t address, const Bytes& data) {
  // The checksum covers length, both address bytes, type and data, so the sum starts with the
  // header fields and the loop below adds the data. `type` goes in whole, which is right only
  // while it fits one byte.
  std::uint32_t sum =
      static_cast<std::uint32_t>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  char text[16];
  // The length field is two digits wide, so `data` may hold at most 255 bytes; the longest record
  // here has 32. The header then takes nine characters and its terminator, well within `text`.
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                static_cast<unsigned>(address), static_cast<unsigned>(type));
  std::string line = text;
  for (std::uint8_t b : data) {
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum += b;
  }
  // Two's complement of the sum's low byte, so that all bytes of a right record add up to 0 modulo
  // 256. The outer mask matters when that low byte is 0: 0x100 would otherwise print as three
  // digits. An end record sums to 1 and gets FF, as in `kEnd`.
  std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text;
}

// One S-record line of `type` with a `width`-byte address and a right checksum.
std::string Srec(int type, std::uint32_t address, int width, const Bytes& data) {
  // The count covers what follows it: address, data and the checksum byte itself. Two data bytes
  // at a 2-byte address give 2 + 2 + 1 = 5.
  const auto count = static_cast<std::uint32_t>(width + data.size() + 1);
  std::uint32_t sum = count;
  char text[16];
  // `2 * width` is a minimum number of digits, so `address` must fit in `width` bytes: a larger
  // one would print extra digits that neither the count nor the sum below includes.
  std::snprintf(text, sizeof text, "S%d%02X%0*X", type, count, 2 * width, address);
  std::string line = text;
  for (int i = 0; i < width; ++i) sum += (address >> (8 * i)) & 0xFF;
  for (std::uint8_t b : data) {
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum += b;
  }
  // One's complement here, unlike Intel HEX. S1 with address 0x0100 and data 1, 2 sums to 5 + 1 +
  // 0 + 1 + 2 = 9, so the record ends in F6.
  std::snprintf(text, sizeof text, "%02X\n", ~sum & 0xFF);
  return line + text;
}

const std::string kEnd = ":00000001FF\n";
const std::string kS9 = "S9030000FC\n";

// One file and what loading it must give: either a refusal, or a size and sample bytes. Refusal
// cases leave the last two fields at their defaults, which the loop never looks at.
struct Case {
  const char* name;
  const char* file;
  std::string content;
  std::uint32_t base;
  // Matched as a substring, so a case may quote only the part of the message that matters to it.
  std::string refusal;                            // words of the refusal; empty: it loads
  // The highest address plus one, less the base: two bytes at 0x1C00 with base 0 give 0x1C02.
  std::uint32_t size = 0;                         // when it loads: the bytes sent from the base
  std::map<std::uint32_t, std::uint8_t> at = {};  // and some of them by offset from the base
};

TEST(ImageCases, EachFileIsReadAsItsFormatDefinesAndPlacedAtItsAddresses) {
  // Every record ends in a newline, so its place in the concatenation, counted from 1, is the
  // "line N" a refusal names. The two wrap cases differ only in how the upper address is given:
  // four bytes from offset 0xFFFE continue at 0x10000 under type 02, filling a 64 KiB span, but at
  // 0x20000 under type 04, a span of 4.
  const Case cases[] = {
      // Intel HEX as Intel defines it.
      {"two records that give one address different bytes", "fw.hex",
       Rec(0, 0x10, {1, 2, 3}) + Rec(0, 0x20, {9}) + Rec(0, 0x11, {2, 7}) + kEnd, 0,
       "line 3 gives 0x00000012 another byte than line 1 gave it"},
      {"the same bytes twice",
       "fw.hex",
       Rec(0, 0x10, {1, 2, 3}) + Rec(0, 0x12, {3, 4}) + kEnd,
       0,
       "",
       0x14,
       {{0x0F, 0}, {0x10, 1}, {0x12, 3}, {0x13, 4}}},
      {"a data record without bytes moves neither the start nor the size",
       "fw.hex",
       Rec(0, 0x8000, {}) + Rec(0, 0x100, {0xAB, 0xCD}) + Rec(0, 0x0010, {}) + kEnd,
       0,
       "",
       0x102,
       {{0x100, 0xAB}, {0x101, 0xCD}}},
      {"a type 02 address wraps within its segment",
       "fw.hex",
       Rec(2, 0, {0x10, 0x00}) + Rec(0, 0xFFFE, {0xA1, 0xA2, 0xA3, 0xA4}) + kEnd,
       0x10000,
       "",
       0x10000,
       {{0x0000, 0xA3}, {0x0001, 0xA4}, {0x0002, 0x00}, {0xFFFE, 0xA1}, {0xFFFF, 0xA2}}},
      {"a type 04 address does not wrap",
       "fw.hex",
       Rec(4, 0, {0x00, 0x01}) + Rec(0, 0xFFFE, {0xA1, 0xA2, 0xA3, 0xA4}) + kEnd,
       0x1FFFE,
       "",
       4,
       {{0, 0xA1}, {3, 0xA4}}},
      {"a span too large names the record's address and line", "fw.hex",
       Rec(0, 0, {1}) + Rec(4, 0, {0x10, 0x00}) + Rec(0, 0x10C0, {2}) + kEnd, 0,
       "line 3: its data at 0x100010C0 lie more than 131072 bytes above the file's lowest "
       "address 0x00000000"},
      // The board's addresses.
      {"data above the base are written at their place, the bytes before them 0x00",
       "fw.hex",
       Rec(0, 0x1C00, {0x11, 0x22}) + kEnd,
       0,
       "",
       0x1C02,
       {{0, 0}, {0x1BFF, 0}, {0x1C00, 0x11}, {0x1C01, 0x22}}},
      {"data beyond APROM", "fw.hex",
       Rec(4, 0, {0x00, 0x03}) + Rec(0, 0xE000, {1}) + Rec(0, 0xE001, {2}) + kEnd, 0,
       "fw.hex: line 2 puts data at 0x0003E000, outside the device's APROM "
       "(0x00000000 to 0x0000FFFF with --base 0x00000000)"},
      {"a record that runs past APROM's end names the first address outside", "fw.hex",
       Rec(0, 0xFFF0, Bytes(32, 0x5A)) + kEnd, 0, "line 1 puts data at 0x00010000, outside"},
      {"data below the base", "fw.hex", Rec(0, 0x2000, {1}) + Rec(0, 0x1BFF, {2}) + kEnd, 0x1C00,
       "line 2 puts data at 0x00001BFF, outside the device's APROM (0x00001C00 to 0x00011BFF"},
      {"a file linked at 0x08000000 without --base", "fw.hex",
       Rec(4, 0, {0x08, 0x00}) + Rec(0, 0, {1, 2}) + kEnd, 0,
       "line 2 puts data at 0x08000000, outside"},
      // Motorola S-records.
      {"S1, S2 and S3 records with a header, a count and an end",
       "fw.s37",
       Srec(0, 0, 2, {'h', 'd', 'r'}) + Srec(1, 0x0100, 2, {1, 2}) + Srec(2, 0x0200, 3, {3}) +
           Srec(3, 0x0300, 4, {4}) + Srec(5, 3, 2, {}) + Srec(7, 0, 4, {}),
       0,
       "",
       0x301,
       {{0x100, 1}, {0x101, 2}, {0x200, 3}, {0x300, 4}, {0x2FF, 0}}},
      {"an S-record's checksum", "fw.srec", Srec(1, 0, 2, {1}) + "S1040010AA00\n" + kS9, 0,
       "line 2: the record's checksum is wrong"},
      {"the header's checksum too", "fw.srec", "S00600004844521A\n" + Srec(1, 0, 2, {1}) + kS9, 0,
       "line 1: the record's checksum is wrong"},
      {"an S5 count that is not the number of data records", "fw.s19",
       Srec(1, 0, 2, {1}) + Srec(1, 4, 2, {2}) + Srec(5, 3, 2, {}) + kS9, 0,
       "line 3: the record counts 3 data records, but the file has 2 before it"},
      {"no end record", "fw.s19", Srec(1, 0, 2, {1}), 0, "no S7, S8 or S9 record ends the data"},
      {"a line that is no S-record", "fw.mot", Srec(1, 0, 2, {1}) + "S1 04 0010 AA\n" + kS9, 0,
       "line 2: has a character that is no hexadecimal digit at column 3"},
      {"conflicting S-records", "fw.s28",
       Srec(2, 0x08000000 & 0xFFFFFF, 3, {1, 2}) + Srec(2, 1, 3, {3}) + Srec(8, 0, 3, {}), 0,
       "line 2 gives 0x00000001 another byte than line 1 gave it"},
      {"S-records outside APROM", "fw.s28", Srec(2, 0x010000, 3, {1}) + Srec(8, 0, 3, {}), 0,
       "line 1 puts data at 0x00010000, outside"},
  };
  testing::ScratchDir dir;
  // Cases share one directory and reuse names such as fw.hex, so each must be written and loaded
  // before the next one is written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.Write(c.file, c.content);
    const CheckedImage checked = LoadCheckedImage(path.string(), false, c.base);
    if (!c.refusal.empty()) {
      EXPECT_FALSE(checked.image);
      EXPECT_NE(checked.problem.find(c.refusal), std::string::npos) << checked.problem;
      // A refused file has no image, so the checks below would have nothing to read.
      continue;
    }
    // Fatal, because the lines below dereference the image; a failure here also leaves the
    // remaining cases unrun.
    ASSERT_TRUE(checked.image) << checked.problem;
    EXPECT_EQ(checked.image->Size(), c.size);
    for (const auto& [offset, byte] : c.at) {
      // Guards the index below: the size check above is not fatal, so a shorter image can still
      // get here.
      ASSERT_LT(offset, checked.image->Size());
      EXPECT_EQ(checked.image->Bytes()[offset], byte) << "at offset " << offset;
    }
  }
}

}  // namespace
}  // namespace brevant
