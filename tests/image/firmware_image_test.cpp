/*
 * Loads small firmware files through FirmwareImage and checks what each load returns, stores and
 * reports. Tables of files drive most of the work: a case is written into a scratch directory,
 * loaded, and compared with its expected ImageInfo fields, buffer bytes and error. The Intel HEX
 * text comes partly from a record builder and partly from literals, so that damaged records can be
 * spelled out by hand. The outcome table first fills the image with a marker pattern and presets
 * the ImageInfo, which makes stale bytes and untouched fields visible. Later tests look at the
 * stored last error, the system codes on POSIX, and the state of a new image.
 */
#include "image/firmware_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace brevant {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One Intel HEX record line with a correct checksum, LF-terminated.
std::string Rec(std::uint32_t type, std::uint16_t address, const Bytes& data) {
  // The record checksum covers the count, both address bytes, the type and the data, modulo 256;
  // the casts to 8 bits do the wrapping.
  std::uint8_t sum =
      static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
  // The header takes nine characters and a terminator. The count field is two digits only up to
  // 255 data bytes, since %02X sets a minimum width; a longer vector would give a malformed
  // record.
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                static_cast<unsigned>(address), static_cast<unsigned>(type));
  std::string line = head;
  for (auto b : data) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    sum = static_cast<std::uint8_t>(sum + b);
  }
  char cs[4];
  // The checksum is the two's complement of the sum, so a whole record adds up to 0 modulo 256.
  // For type 4 with data 00 01 the sum is 2 + 4 + 1 = 7 and F9 is written. Negation promotes to
  // int, so the inner cast is needed to get back to one byte; without it -7 would print as
  // FFFFFFF9 and be cut off by the buffer.
  std::snprintf(cs, sizeof cs, "%02X\n", static_cast<unsigned>(static_cast<std::uint8_t>(-sum)));
  return line + cs;
}

// Must be defined before kWorked, which copies it during initialisation; within one source file
// these strings are initialised in order of definition.
const std::string kEnd = ":00000001FF\n";
// One data record of four bytes at address 0. Its sum is 04 + 01 + 02 + 03 + 04 = 0x0E, hence F2;
// the image checksum adds the data bytes alone and is 0x000A.
const std::string kWorked = ":0400000001020304F2\n" + kEnd;

// Byte i is (7i + 3) modulo 256: 3, 10, 17 and so on, with 255 at index 36 and 6 after it. As 7 is
// odd, 256 neighbouring bytes are all different, so content shifted by a few positions does not
// compare equal.
std::string Ramp(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// The expected image checksum: the plain sum of the bytes, cut to 16 bits. Reading through
// unsigned char matters where char is signed, as 0xFF would otherwise count as -1. For example,
// 0x10000 bytes of 0xFF add up to 0xFF0000, which leaves 0x0000.
std::uint16_t Sum16(const std::string& s) {
  std::uint32_t sum = 0;
  for (unsigned char c : s) sum += c;
  return static_cast<std::uint16_t>(sum);
}

// What a load leaves when it does not touch a field.
constexpr std::int32_t kKindBefore = 7;
// No case has this as a real start address, so finding it after a load means the field was not
// written.
constexpr std::uint32_t kStartBefore = 0xDEAD;

// One row of the outcome table, filled by position: a new field belongs at the end with a default,
// or the existing rows shift.
struct LoadCase {
  const char* name;
  std::string fileName;
  std::string content;  // ignored when `directory`
  bool ok;
  std::vector<ImageProblem> problems;  // the reasons the loader reports, in order
  std::int32_t kind;
  std::uint32_t start;
  // The span from the lowest to the highest address, gaps included, and some failed loads set it
  // too: single bytes at 0 and 0x20000 give 0x20001.
  std::uint32_t size;
  // Every row that fails expects 0 here, whatever its size says.
  std::uint16_t checksum;
  Bytes head = {};         // expected buffer bytes from offset 0 (raw files: the content)
  bool directory = false;  // the path names a directory
  bool missing = false;    // no file at the path
};

class LoadTable : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  std::vector<ImageProblem> reported;  // the reasons the loader reported
  // Declared after the vector its callback appends to, so the image is destroyed first and the
  // callback never outlives its target.
  std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>(
      [this](const ImageError& e) { reported.push_back(e.problem); });
};

// Runs all rows against the one image of the fixture, so a row also shows that nothing carries
// over from the row before it.
TEST_F(LoadTable, OutcomesMatchTheFiles) {
  // These two sit on either side of the raw size limit: 0x20000 bytes (128 KiB) still load, one
  // more is refused.
  const std::string bytes128k = Ramp(0x20000);
  const std::string bytes128k1 = Ramp(0x20001);
  const std::string ff64k(0x10000, '\xFF');
  // At 0x1FFE0 these 0x30 bytes end at 0x20010, while the 16 bytes of span16, placed later at
  // 0x1FFF0, end at 0x20000. The expected size of 0x20010 therefore needs the highest end of all
  // records, not the end of the last one.
  Bytes span48(0x30, 0x11);
  Bytes span16(0x10, 0x22);
  // Occupies 0x1000 to 0x101F; the record after it repeats 16 of its bytes from 0x1008 to 0x1017.
  // The size has to stay 0x20 instead of shrinking to 0x18.
  Bytes span32(0x20, 0x33);
  const LoadCase cases[] = {
      {"two-line file", "fw.hex", kWorked, true, {}, kImageHex, 0, 4, 0x000A, {1, 2, 3, 4}},
      {"wrong record checksum",
       "fw.hex",
       ":0400000001020304F3\n" + kEnd,
       false,
       {ImageProblem::kHexChecksum},
       kImageHex,
       0,
       4,
       0,
       {0, 0, 0, 0}},
      // Records other than data are checked whole before a byte is loaded.
      {"wrong checksum of an extended address record",
       "fw.hex",
       ":020000040001FA\n" + kWorked,
       false,
       {ImageProblem::kHexChecksum},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"wrong checksum of the end record",
       "fw.hex",
       ":0400000001020304F2\n:00000001FE\n",
       false,
       {ImageProblem::kHexChecksum},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"record type 06",
       "fw.hex",
       ":0400000601020304EC\n" + kEnd,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {".HEX, CR LF",
       "fw.HEX",
       ":0400000001020304F2\r\n:00000001FF\r\n",
       true,
       {},
       kImageHex,
       0,
       4,
       0x000A,
       {1, 2, 3, 4}},
      {".Hex, lower-case digits, no final line end",
       "fw.Hex",
       ":0400000001020304f2\n:00000001FF",
       true,
       {},
       kImageHex,
       0,
       4,
       0x000A,
       {1, 2, 3, 4}},
      {"characters after the checksum",
       "fw.hex",
       ":0400000001020304F2" + std::string(100000, 'Z') + "\r\n:00000001FFZZ\n",
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"characters after the end record's checksum",
       "fw.hex",
       ":0400000001020304F2\n:00000001FFZZ\n",
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      // A text-mode write of CR LF gives CR CR LF; blanks after the checksum
      // are invisible in an editor and harmless.
      {"CR CR LF line ends",
       "fw.hex",
       ":0400000001020304F2\r\r\n:00000001FF\r\r\n",
       true,
       {},
       kImageHex,
       0,
       4,
       0x000A,
       {1, 2, 3, 4}},
      {"spaces, tabs and CRs after the checksums, no final line end",
       "fw.hex",
       Rec(2, 0, {0x10, 0x00}).insert(15, " \t") + ":0400000001020304F2\t \r\r \n:00000001FF  ",
       true,
       {},
       kImageHex,
       0x10000,
       4,
       0x000A,
       {1, 2, 3, 4}},
      {"a character after the blanks",
       "fw.hex",
       ":0400000001020304F2 \t:\r\n" + kEnd,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"blanks where the checksum belongs",
       "fw.hex",
       ":0400000001020304  \n" + kEnd,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      // The reader keeps 1024 characters of a line: what lies beyond is not
      // taken for blanks, a CR there included.
      {"a character past the kept length, after blanks",
       "fw.hex",
       ":0400000001020304F2" + std::string(1100, ' ') + "Z\n" + kEnd,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"a CR just past the kept length, then a character",
       "fw.hex",
       ":0400000001020304F2" + std::string(1024 - 19, ' ') + "\rZ\n" + kEnd,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"only the end record", "fw.hex", kEnd, true, {}, kImageHex, 0, 0, 0},
      {"empty line before the end record",
       "fw.hex",
       ":0400000001020304F2\n\n" + kEnd,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"lines after the end record are not read",
       "fw.hex",
       kWorked + "\n\nnot a record\n",
       true,
       {},
       kImageHex,
       0,
       4,
       0x000A,
       {1, 2, 3, 4}},
      {"no end record",
       "fw.hex",
       Rec(0, 0x10, {1, 2, 3, 4}),
       false,
       {ImageProblem::kHexNoEnd},
       kImageHex,
       0x10,
       4,
       0},
      {"extended segment address 0x1000",
       "fw.hex",
       Rec(2, 0, {0x10, 0x00}) + Rec(0, 0, {0xAA, 0xBB}) + kEnd,
       true,
       {},
       kImageHex,
       0x10000,
       2,
       0x0165,
       {0xAA, 0xBB}},
      {"extended linear address 0x0001",
       "fw.hex",
       Rec(4, 0, {0x00, 0x01}) + Rec(0, 0, {0xAA, 0xBB}) + kEnd,
       true,
       {},
       kImageHex,
       0x10000,
       2,
       0x0165,
       {0xAA, 0xBB}},
      {"span above 128 KiB",
       "fw.hex",
       Rec(0, 0, {1}) + Rec(4, 0, {0x00, 0x02}) + Rec(0, 0, {2}) + kEnd,
       false,
       {ImageProblem::kHexOutOfRange},
       kImageHex,
       0,
       0x20001,
       0},
      {"record reaching past the window, below a later record",
       "fw.hex",
       Rec(0, 0, {1}) + Rec(4, 0, {0x00, 0x01}) + Rec(0, 0xFFE0, span48) + Rec(0, 0xFFF0, span16) +
           kEnd,
       false,
       {ImageProblem::kHexOutOfRange},
       kImageHex,
       0,
       0x20010,
       0},
      {"the longer of two records at one address sets the size; the same bytes twice are no "
       "conflict",
       "fw.hex",
       Rec(0, 0, {3, 4}) + Rec(0, 0, {3, 4, 5, 6}) + kEnd,
       true,
       {},
       kImageHex,
       0,
       4,
       0x0012,
       {3, 4, 5, 6}},
      {"a record ending above a later, higher one that repeats its bytes keeps its tail",
       "fw.hex",
       Rec(0, 0x1000, span32) + Rec(0, 0x1008, Bytes(16, 0x33)) + kEnd,
       true,
       {},
       kImageHex,
       0x1000,
       0x20,
       static_cast<std::uint16_t>(32 * 0x33),
       span32},
      {"types 03 and 05 are ignored",
       "fw.hex",
       Rec(3, 0, {0x12, 0x34, 0x56, 0x78}) + Rec(5, 0, {0, 0, 1, 0}) + kWorked,
       true,
       {},
       kImageHex,
       0,
       4,
       0x000A,
       {1, 2, 3, 4}},
      {"data record without its checksum",
       "fw.hex",
       ":0400000001020304\n" + kEnd,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"data record shorter than its count",
       "fw.hex",
       ":FF00000001020304F2\n" + kEnd,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"end record without its checksum",
       "fw.hex",
       ":0400000001020304F2\n:00000001\n",
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"extended record without its value",
       "fw.hex",
       ":0200000400F\n" + kWorked,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"line without ':'",
       "fw.hex",
       "0400000001020304F2\n" + kEnd,
       false,
       {ImageProblem::kHexSyntax},
       kKindBefore,
       kStartBefore,
       0,
       0},
      {"raw 01 02 03", "fw.bin", "\x01\x02\x03", true, {}, kImageRaw, 0, 3, 0x0006},
      {".hex.bak is raw",
       "fw.hex.bak",
       kWorked,
       true,
       {},
       kImageRaw,
       0,
       static_cast<std::uint32_t>(kWorked.size()),
       Sum16(kWorked)},
      {"no '.' is raw", "firmware", "\x01\x02\x03", true, {}, kImageRaw, 0, 3, 0x0006},
      {"empty raw file", "fw.bin", "", true, {}, kImageRaw, 0, 0, 0},
      {"raw 131,072 bytes", "fw.bin", bytes128k, true, {}, kImageRaw, 0, 0x20000, Sum16(bytes128k)},
      {"raw 131,073 bytes",
       "fw.bin",
       bytes128k1,
       false,
       {ImageProblem::kTooBig},
       kImageRaw,
       0,
       0x20001,
       0},
      {"raw 65,536 x 0xFF", "fw.bin", ff64k, true, {}, kImageRaw, 0, 0x10000, 0x0000},
      {"missing raw file",
       "none.bin",
       "",
       false,
       {ImageProblem::kNotFound},
       kKindBefore,
       kStartBefore,
       0,
       0,
       {},
       false,
       true},
      {"missing HEX file",
       "none.hex",
       "",
       false,
       {ImageProblem::kNotFound},
       kKindBefore,
       kStartBefore,
       0,
       0,
       {},
       false,
       true},
      {"directory",
       "d.bin",
       "",
       false,
       {ImageProblem::kNotAFile},
       kKindBefore,
       kStartBefore,
       0,
       0,
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.fileName;
    // Most rows share a file name, so the path is emptied first; a row for a missing file or a
    // directory must not meet an earlier file. Removing a path that does not exist is no error.
    std::filesystem::remove_all(path);
    if (c.directory) {
      std::filesystem::create_directory(path);
    } else if (!c.missing) {
      dir.Write(c.fileName, c.content);
    }
    // Whatever an earlier image left behind: 0xEE everywhere.
    ImageInfo filled;
    // The filler has its own name, so it does not disturb the file under test. If it failed to
    // load, the checks for leftover bytes would prove nothing, hence the assertion that ends the
    // test.
    ASSERT_TRUE(image->LoadFirmwareImage(
        dir.Write("filler.bin", std::string(IMAGE_BUFFER_SIZE, '\xEE')), filled));
    // Drops the reasons of the previous row, so that the comparison below sees this load alone.
    reported.clear();
    ImageInfo info;
    // All four fields start with values that no row expects from a real load. A field that should
    // be reset thus differs from one that was left alone: size must become 0, for instance, not
    // stay 0x5555.
    info.kind = kKindBefore;
    info.startAddress = kStartBefore;
    info.size = 0x5555;
    info.checksum = 0x7777;

    EXPECT_EQ(image->LoadFirmwareImage(path, info), c.ok);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.startAddress, c.start);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.checksum, c.checksum);
    // Comparing whole vectors checks the number and order of the reports as well; a successful
    // load must report nothing.
    EXPECT_EQ(reported, c.problems);
    Bytes head = c.head;
    // Raw rows leave the head empty because the file's content is itself the expected buffer.
    // Content given as a plain literal must hold no zero byte, since the string would end there.
    if (c.kind == kImageRaw && c.ok) head.assign(c.content.begin(), c.content.end());
    // std::equal takes no end for the second range, so a head longer than the buffer would be read
    // past its end.
    ASSERT_LE(head.size(), image->Buffer().size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), image->Buffer().begin()));
    // A failed load is compared on its head bytes only; a row that wants the buffer cleared after
    // a failure lists zeros there.
    if (c.ok) {
      // Every byte that the file did not provide is 0x00 (for a raw file,
      // too: nothing of an earlier image stays behind it).
      const auto rest =
          std::count(image->Buffer().begin() + static_cast<std::ptrdiff_t>(head.size()),
                     image->Buffer().end(), std::uint8_t{0});
      EXPECT_EQ(rest, static_cast<std::ptrdiff_t>(image->Buffer().size() - head.size()));
    }
  }
}

TEST_F(LoadTable, LaterExtendedAddressReplacesTheEarlierOne) {
  // Linear 0x0001 puts the first byte at 0x10000; segment 0x2000 then puts
  // the record at 0x0010 at 0x20010, not at 0x30010.
  const auto path = dir.Write("fw.hex", Rec(4, 0, {0x00, 0x01}) + Rec(0, 0, {0x01}) +
                                            Rec(2, 0, {0x20, 0x00}) + Rec(0, 0x10, {0x02}) + kEnd);
  ImageInfo info;
  ASSERT_TRUE(image->LoadFirmwareImage(path, info));
  // The start is the lowest address loaded, and the size runs through the last byte: 0x20010 -
  // 0x10000 + 1 = 0x10011.
  EXPECT_EQ(info.startAddress, 0x10000u);
  EXPECT_EQ(info.size, 0x10011u);
  // The gap between the two bytes is zero and adds nothing, so the sum is 1 + 2.
  EXPECT_EQ(info.checksum, 0x0003);
  EXPECT_EQ(image->Buffer()[0], 0x01);
  // Buffer offsets count from the start address: 0x20010 - 0x10000 = 0x10010.
  EXPECT_EQ(image->Buffer()[0x10010], 0x02);
}

TEST_F(LoadTable, RawLoadClearsWhatAnEarlierImageLeft) {
  ImageInfo info;
  ASSERT_TRUE(image->LoadFirmwareImage(dir.Write("big.bin", std::string(4096, '\xAA')), info));
  // The second file has to be the shorter one: 4,094 bytes of 0xAA would remain behind its two
  // bytes if the load only copied.
  ASSERT_TRUE(image->LoadFirmwareImage(dir.Write("small.bin", "\x01\x02"), info));
  EXPECT_EQ(image->Buffer()[0], 0x01);
  EXPECT_EQ(image->Buffer()[1], 0x02);
  EXPECT_EQ(std::count(image->Buffer().begin() + 2, image->Buffer().end(), std::uint8_t{0}),
            static_cast<std::ptrdiff_t>(image->Buffer().size() - 2));
}

// Checks the stored error instead of the callback: the image here is built without one. The
// damaged records are otherwise well formed, so a single fault decides the reason; the line
// without a colon, for example, has the right checksum, 01 + 02 + 03 = 06 giving FA.
TEST(FirmwareImage, FailedLoadsNameTheirReason) {
  struct Case {
    const char* name;
    const char* fileName;
    std::string content;
    ImageProblem problem;
    // Counted from 1; 0 where the problem belongs to no single line, as with a missing end record
    // or a raw file.
    std::uint32_t line;
  } cases[] = {
      {"checksum on line 2", "a.hex", Rec(0, 0, {1, 2}) + ":0200020003049F\n" + kEnd,
       ImageProblem::kHexChecksum, 2},
      {"no colon on line 3", "b.hex", Rec(0, 0, {1}) + Rec(0, 1, {2}) + "0100020003FA\n" + kEnd,
       ImageProblem::kHexSyntax, 3},
      {"short line 1", "c.hex", ":0400\n" + kEnd, ImageProblem::kHexSyntax, 1},
      {"a character after the blanks on line 2", "f.hex",
       Rec(0, 0, {1}) + ":0100010002FC \t\rx\r\n" + kEnd, ImageProblem::kHexSyntax, 2},
      {"no end record", "d.hex", Rec(0, 0, {1, 2}), ImageProblem::kHexNoEnd, 0},
      {"raw too big", "e.bin", std::string(0x20001, 'x'), ImageProblem::kTooBig, 0},
      {"no such file", "missing.bin", "", ImageProblem::kNotFound, 0},
  };
  testing::ScratchDir dir;
  // Shared by all cases, so each failure has to replace the error that the previous one stored.
  auto image = std::make_unique<FirmwareImage>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing file is only named, never written.
    const auto path =
        c.problem == ImageProblem::kNotFound ? dir / c.fileName : dir.Write(c.fileName, c.content);
    ImageInfo info;
    EXPECT_FALSE(image->LoadFirmwareImage(path, info));
    EXPECT_EQ(image->LastError().problem, c.problem);
    EXPECT_EQ(image->LastError().line, c.line);
    // The size is the file's own, 131,073 bytes, and the limit the largest that fits, 131,072.
    if (c.problem == ImageProblem::kTooBig) {
      EXPECT_EQ(image->LastError().size, 0x20001u);
      EXPECT_EQ(image->LastError().limit, 0x20000u);
    }
  }
  ImageInfo info;
  // The last case above left kNotFound behind, so this shows that a successful load resets the
  // error.
  EXPECT_TRUE(image->LoadFirmwareImage(dir.Write("ok.hex", kWorked), info));
  EXPECT_EQ(image->LastError().problem, ImageProblem::kNone);
}

#ifndef _WIN32
// The codes are POSIX ones.
TEST(FirmwareImage, PathsThatAreNoFileCarryTheSystemsCode) {
  testing::ScratchDir dir;
  // A regular file that the second case uses as if it were a folder, which is what makes the
  // system answer ENOTDIR.
  const auto file = dir.Write("fw.bin", "x");
  struct Case {
    std::filesystem::path path;
    ImageProblem problem;
    // 0 where no system call fails: /dev/null exists but is not a regular file, so the refusal is
    // the loader's own.
    int systemError;
  } cases[] = {
      {dir / "missing.bin", ImageProblem::kNotFound, ENOENT},
      {file / "inner.hex", ImageProblem::kNotFound, ENOTDIR},
      {dir.Path(), ImageProblem::kNotAFile, EISDIR},
      {"/dev/null", ImageProblem::kNotAFile, 0},
  };
  auto image = std::make_unique<FirmwareImage>();
  for (const Case& c : cases) {
    // The added extension sends the same kind of path through HEX loading, which must give the
    // same reason and code as raw loading.
    for (const bool hex : {false, true}) {
      const auto path = hex ? std::filesystem::path(c.path.string() + ".hex") : c.path;
      // With .hex appended, the directory and the device would become names of nothing and give
      // kNotFound instead.
      if (hex && c.problem == ImageProblem::kNotAFile) continue;  // named by their own name
      SCOPED_TRACE(path.string());
      ImageInfo info;
      EXPECT_FALSE(image->LoadFirmwareImage(path, info));
      EXPECT_EQ(image->LastError().problem, c.problem);
      EXPECT_EQ(image->LastError().systemError, static_cast<std::uint32_t>(c.systemError));
    }
  }
}
#endif

TEST(FirmwareImage, StartsClearedWithNoDeviceLimit) {
  auto image = std::make_unique<FirmwareImage>();
  EXPECT_EQ(std::count(image->Buffer().begin(), image->Buffer().end(), std::uint8_t{0}),
            static_cast<std::ptrdiff_t>(IMAGE_BUFFER_SIZE));
  // Before SetDeviceLimits is called the limit, the reserved part and the usable space are all 0,
  // so the order of these checks matters; the call then sets the limit to 0x10000, 64 KiB.
  EXPECT_EQ(image->ApromLimit(), 0u);
  EXPECT_EQ(image->ApromReserved(), 0u);
  EXPECT_EQ(image->UsableApromSpace(), 0u);
  image->SetDeviceLimits();
  EXPECT_EQ(image->ApromLimit(), 0x10000u);
}

}  // namespace
}  // namespace brevant
