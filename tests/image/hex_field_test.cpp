#include "image/hex_field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "image/image_checksum.h"
#include "image/image_kind.h"

namespace brevant {
namespace {

TEST(ParseHexField, ConvertsExactlyCountCharacters) {
  struct Case {
    const char* text;
    int count;
    std::uint32_t want;
  } cases[] = {
      {"F2", 2, 0xF2},
      {"f2", 2, 0xF2},
      {"aBcD", 4, 0xABCD},
      {"0400", 2, 0x04},  // only the first two characters
      {"FFFFFFFFFF", 8, 0xFFFFFFFF},
      {" 5", 2, 0x5},  // leading white space is skipped
      {"\t\r7", 3, 0x7},
      {"0x1F", 4, 0x1F},  // prefix, then digits
      {"0X1f", 4, 0x1F},
      {"0x", 2, 0},  // a bare prefix is the digit 0
      {"+A", 2, 0xA},
      {"-1", 2, 0xFFFFFFFF},  // negated modulo 2^32
      {"-10", 3, 0xFFFFFFF0},
      {"3G", 2, 0x3},  // stops at the first non-digit
      {"G3", 2, 0},    // no leading digit
      {"  ", 2, 0},
      {"+-1", 3, 0},
      {"1", 0, 0},
      {"123456789", 9, 0xFFFFFFFF},  // beyond 32 bits saturates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHexField(c.text, c.count), c.want) << '"' << c.text << "\" / " << c.count;
  }
}

TEST(ParseHexField, ReadsNothingBeyondCount) {
  // A field at the very end of a heap block (the address sanitizer reports
  // any read past it); the prefix test must not look beyond it either.
  const auto* heap = new char[2]{'0', 'x'};
  EXPECT_EQ(ParseHexField(heap, 2), 0u);
  delete[] heap;
}

TEST(ImageChecksum, SumsBytesModulo65536) {
  const std::uint8_t small[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(ImageChecksum(small, 3), 0x0006);
  EXPECT_EQ(ImageChecksum(small, 0), 0x0000);
  std::string ff(65536, '\xFF');
  EXPECT_EQ(ImageChecksum(reinterpret_cast<const std::uint8_t*>(ff.data()), ff.size()), 0x0000);
  EXPECT_EQ(ImageChecksum(reinterpret_cast<const std::uint8_t*>(ff.data()), 257), 0xFFFF);
  EXPECT_EQ(ImageChecksum(reinterpret_cast<const std::uint8_t*>(ff.data()), 258), 0x00FE);
}

TEST(IsIntelHexPath, LooksOnlyAfterTheLastDot) {
  struct Case {
    const char* path;
    bool hex;
  } cases[] = {
      {"fw.hex", true},
      {"fw.HEX", true},
      {"fw.Hex", true},
      {"/a.b/fw.hex", true},
      {"fw.hex.bak", false},
      {"fw.bin", false},
      {"firmware", false},
      {"dir.hex/fw", false},
      {"fw.hexx", false},
      {"fw.", false},
      // Without any '.', the whole path is compared.
      {"hex", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIntelHexPath(c.path), c.hex) << c.path;
}

}  // namespace
}  // namespace brevant
