/*
 * Checks the verdict of DetectImageContent on short byte strings for empty input, raw images,
 * Intel HEX, ELF and text, with near misses such as malformed UTF-8 that must count as binary.
 */
#include "image/image_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevant {
namespace {

// The span points into the string, which must outlive it, as the case table does in the loop. Its
// length is s.size(), so NUL bytes count.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ImageContent, TellsRawImagesFromHexElfAndText) {
  const std::string hex = ":0400000001020304F2\r\n:00000001FF\r\n";
  // The explicit length is needed: the first byte is NUL, so the literal alone would give an empty
  // string.
  const std::string vectors("\x00\x20\x00\x20\xC1\x00\x00\x08", 8);  // stack pointer, reset
  struct Case {
    std::string bytes;
    ImageContent want;
  } cases[] = {
      {"", ImageContent::kEmpty},
      {vectors, ImageContent::kBinary},
      {hex, ImageContent::kIntelHex},
      {"\xEF\xBB\xBF\n  " + hex + "\x1A", ImageContent::kIntelHex},  // mark, blanks, Ctrl-Z
      {":not a record\n", ImageContent::kText},
      {hex + vectors, ImageContent::kBinary},  // a HEX start does not make binary text
      {std::string("\x7F"
                   "ELF\x01\x01\x01\x00",
                   8) +
           vectors,
       ImageContent::kElf},
      {"\x7F"
       "ELF",
       ImageContent::kElf},
      {"firmware notes\tv1.2\r\n", ImageContent::kText},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC\n",
       ImageContent::kText},                    // UTF-8
      {"caf\xC3", ImageContent::kBinary},       // a cut sequence
      {"\xC0\xAF", ImageContent::kBinary},      // an overlong '/'
      {"\xED\xA0\x80", ImageContent::kBinary},  // a surrogate
      {"abc\x01", ImageContent::kBinary},
      {"\xFF\xFF\xFF\xFF", ImageContent::kBinary},  // erased flash
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectImageContent(Bytes(c.bytes)), c.want) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace brevant
