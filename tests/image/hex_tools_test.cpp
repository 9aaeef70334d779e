// Intel HEX files made at test time by srec_cat (srecord) and objcopy
// (binutils) from a known binary must load back to exactly that binary.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "image/firmware_image.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

// The shell's own lookup exits with 0 when the command exists, and its output is discarded. The
// name goes in unquoted, so it must be a plain word.
bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Keeps blanks in a path from splitting the shell argument; the path itself must not contain a
// single quote.
std::string Quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// The standard fixes the output of mt19937 for a given seed, so a failing case can be repeated
// with the same bytes.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

TEST(HexFromTools, LoadsBackToTheBinary) {
  struct Case {
    const char* tool;
    // 70000 bytes from 0x10000 end at 0x21170, so that file crosses a 64 KiB boundary and needs a
    // second extended address.
    std::size_t length;
    std::uint32_t address;
    // Command with the placeholders {in} (binary), {out} (hex) and {addr}.
    const char* command;
    // Without this check, a tool that chose another record form would still pass and leave the
    // intended one untested. F9 closes a linear address of 0x0001, EC a segment of 0x1000; both
    // mean 0x10000.
    const char* mustContain;  // proves the file uses the record form meant
  } cases[] = {
      {"srec_cat", 0x10000, 0x00000, "srec_cat {in} -binary -o {out} -intel", ":20000000"},
      {"srec_cat", 70000, 0x10000,
       "srec_cat {in} -binary -offset {addr} -o {out} -intel -output_block_size=16",
       ":020000040001F9"},
      {"srec_cat", 0x9000, 0x10000,
       "srec_cat {in} -binary -offset {addr} -o {out} -intel -address-length=3 "
       "-output_block_size=255",
       ":020000021000EC"},
      {"srec_cat", 0x1000, 0x20000, "srec_cat {in} -binary -offset {addr} -o {out} -intel -crlf",
       ":020000040002F8\r\n"},
      {"objcopy", 0x10000, 0x00000, "objcopy -I binary -O ihex {in} {out}", ":10000000"},
      {"objcopy", 0x1000, 0x10000, "objcopy -I binary -O ihex --change-addresses {addr} {in} {out}",
       ":020000021000EC"},
  };
  testing::ScratchDir dir;
  std::vector<ImageProblem> reported;  // the reasons the loader reported
  auto image =
      std::make_unique<FirmwareImage>([&](const ImageError& e) { reported.push_back(e.problem); });
  // A new seed for each case gives new bytes, so a stale out.hex from the case before cannot
  // match.
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(HaveTool(c.tool)) << c.tool
                                  << " is not installed; it comes with the Debian package "
                                  << (std::string(c.tool) == "objcopy" ? "binutils" : "srecord");
    const std::string bin = RandomBytes(c.length, seed++);
    const auto in = dir.Write("in.bin", bin);
    const auto out = dir / "out.hex";
    std::string cmd = c.command;
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%X", static_cast<unsigned>(c.address));
    // Each placeholder occurs at most once in a command, so one replacement is enough; a command
    // without {addr} is left as it is.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{in}", Quoted(in)},
                              {"{out}", Quoted(out)},
                              {"{addr}", addr}}) {
      if (const auto at = cmd.find(key); at != std::string::npos)
        cmd.replace(at, key.size(), value);
    }
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_NE(testing::ReadAll(out).find(c.mustContain), std::string::npos);

    // Whatever an earlier image left behind: 0xEE everywhere.
    ImageInfo filled;
    ASSERT_TRUE(image->LoadFirmwareImage(
        dir.Write("filler.bin", std::string(IMAGE_BUFFER_SIZE, '\xEE')), filled));
    reported.clear();
    ImageInfo info;
    ASSERT_TRUE(image->LoadFirmwareImage(out, info));
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(info.kind, kImageHex);
    // The start comes from the records, while the buffer comparison below begins at index 0
    // whatever the address.
    EXPECT_EQ(info.startAddress, c.address);
    EXPECT_EQ(info.size, c.length);
    std::uint32_t sum = 0;
    for (unsigned char b : bin) sum += b;
    EXPECT_EQ(info.checksum, static_cast<std::uint16_t>(sum));
    // The cast matters where char is signed: 0xFF would otherwise compare as -1 with 255.
    EXPECT_TRUE(
        std::equal(bin.begin(), bin.end(), image->Buffer().begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    EXPECT_EQ(std::count(image->Buffer().begin() + static_cast<std::ptrdiff_t>(c.length),
                         image->Buffer().end(), std::uint8_t{0}),
              static_cast<std::ptrdiff_t>(IMAGE_BUFFER_SIZE - c.length));
  }
}

}  // namespace
}  // namespace brevant
