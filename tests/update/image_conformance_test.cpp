// The loader against the tools that make firmware files: random Intel HEX and
// S-record files read back by srec_cat (srecord), and ELF programs linked by
// GNU binutils and flattened by objcopy -O binary. At every address the bytes
// the board would get must be the reference's, relative to the same base.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "update/image_check.h"

namespace brevant {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Hex(std::uint64_t value, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", width, static_cast<unsigned long long>(value));
  return text;
}

Bytes ReadBytes(const std::filesystem::path& path) {
  const std::string s = testing::ReadAll(path);
  return Bytes(s.begin(), s.end());
}

// What a file holds: bytes by address.
using Memory = std::map<std::uint32_t, std::uint8_t>;

// Random data in [base, base + 64 KiB): up to 6 runs with holes between
// them, at most `limit` bytes from the base.
Memory RandomMemory(std::mt19937& gen, std::uint32_t base, std::uint32_t limit) {
  Memory m;
  std::uint32_t at = base + gen() % std::min<std::uint32_t>(0x800, limit);
  const int runs = 1 + static_cast<int>(gen() % 6);
  for (int r = 0; r < runs && at < base + limit; ++r) {
    const std::uint32_t room = base + limit - at;
    const std::uint32_t length = 1 + gen() % std::min<std::uint32_t>(room, 1 + limit / 4);
    for (std::uint32_t i = 0; i < length; ++i) m[at + i] = static_cast<std::uint8_t>(gen());
    at += length + gen() % 0x400;
  }
  return m;
}

// The runs of `m` cut into records of at most `size` bytes, never across a
// 64 KiB boundary (where a HEX file needs a new extended address).
std::vector<std::pair<std::uint32_t, Bytes>> Records(const Memory& m, std::uint32_t size) {
  std::vector<std::pair<std::uint32_t, Bytes>> out;
  for (const auto& [address, byte] : m) {
    if (out.empty() || out.back().first + out.back().second.size() != address ||
        out.back().second.size() == size || (address & 0xFFFF) == 0) {
      out.push_back({address, {}});
    }
    out.back().second.push_back(byte);
  }
  return out;
}

std::string HexLine(std::uint32_t type, std::uint32_t address, const Bytes& data) {
  std::uint32_t sum =
      static_cast<std::uint32_t>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string line = ":" + Hex(data.size(), 2) + Hex(address & 0xFFFF, 4) + Hex(type, 2);
  for (std::uint8_t b : data) {
    line += Hex(b, 2);
    sum += b;
  }
  return line + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2);
}

// An Intel HEX file of `m`: records of 1 to 255 bytes, extended addresses of
// type 02 or 04 as the addresses need, sometimes a start record, LF or CR LF.
std::string HexFile(const Memory& m, std::mt19937& gen) {
  const std::uint32_t size = 1 + gen() % 255;
  const bool segments = m.rbegin()->first < 0x100000 && gen() % 2 == 0;
  const std::string eol = gen() % 3 == 0 ? "\r\n" : "\n";
  std::string text;
  std::uint32_t upper = 0;
  for (const auto& [address, data] : Records(m, size)) {
    if ((address >> 16) != upper) {
      upper = address >> 16;
      const std::uint32_t value = segments ? upper << 12 : upper;
      text += HexLine(segments ? 2 : 4, 0,
                      {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}) +
              eol;
    }
    text += HexLine(0, address, data) + eol;
  }
  if (gen() % 2 == 0) text += HexLine(segments ? 3 : 5, 0, {0, 0, 1, 0}) + eol;
  return text + ":00000001FF" + eol;
}

std::string SrecLine(int type, std::uint32_t address, int width, const Bytes& data) {
  const std::uint32_t count = static_cast<std::uint32_t>(width + data.size() + 1);
  std::uint32_t sum = count;
  std::string line = "S" + std::to_string(type) + Hex(count, 2) + Hex(address, 2 * width);
  for (int i = 0; i < width; ++i) sum += (address >> (8 * i)) & 0xFF;
  for (std::uint8_t b : data) {
    line += Hex(b, 2);
    sum += b;
  }
  return line + Hex(~sum & 0xFF, 2);
}

// An S-record file of `m`: S1, S2 or S3 as the addresses allow (or wider),
// an S0 header, sometimes an S5 count, the matching S9, S8 or S7.
std::string SrecFile(const Memory& m, std::mt19937& gen) {
  const std::uint32_t top = m.rbegin()->first;
  int width = top < 0x10000 ? 2 + static_cast<int>(gen() % 3) : top < 0x1000000 ? 3 : 4;
  width = std::max(width, 2 + static_cast<int>(gen() % 3));
  if (top >= 0x1000000) width = 4;
  const int dataType = width - 1;  // S1, S2, S3
  const std::uint32_t size = 1 + gen() % static_cast<std::uint32_t>(254 - width);
  const std::string eol = gen() % 3 == 0 ? "\r\n" : "\n";
  std::string text = SrecLine(0, 0, 2, {'b', 'r', 'e', 'v'}) + eol;
  std::uint32_t records = 0;
  for (const auto& [address, data] : Records(m, size)) {
    text += SrecLine(dataType, address, width, data) + eol;
    ++records;
  }
  if (gen() % 2 == 0 && records < 0x10000) text += SrecLine(5, records, 2, {}) + eol;
  return text + SrecLine(10 - dataType, 0, width, {}) + eol;
}

TEST(SrecCat, RandomHexAndSRecordFilesGiveItsBytesAtEachAddress) {
  ASSERT_TRUE(HaveTool("srec_cat")) << "srec_cat is not installed: the Debian package srecord";
  testing::ScratchDir dir;
  std::mt19937 gen(35);
  const std::uint32_t bases[] = {0, 0x1C00, 0x10000, 0x08000000};
  const char* srecNames[] = {"fw.srec", "fw.s19", "fw.s28", "fw.s37", "fw.mot"};
  constexpr int kFiles = 300;
  for (int n = 0; n < kFiles; ++n) {
    const std::uint32_t base = bases[gen() % 4];
    const bool hex = n % 2 == 0;
    // Sizes up to 64 KiB: mostly small, some near the whole APROM.
    const std::uint32_t limit = n % 10 == 0 ? 0x10000 : 1 + gen() % 0x4000;
    const Memory m = RandomMemory(gen, base, limit);
    const std::string name = hex ? "fw.hex" : srecNames[gen() % 5];
    SCOPED_TRACE("file " + std::to_string(n) + " (" + name + ", base 0x" + Hex(base, 8) + ")");
    const auto file = dir.Write(name, hex ? HexFile(m, gen) : SrecFile(m, gen));
    const auto out = dir / "reference.bin";
    const std::string command = "srec_cat '" + file.string() + "' " +
                                (hex ? "-intel" : "-motorola") + " -offset -0x" + Hex(base, 8) +
                                " -o '" + out.string() + "' -binary";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes reference = ReadBytes(out);

    const CheckedImage checked = LoadCheckedImage(file.string(), false, base);
    ASSERT_TRUE(checked.image) << checked.problem;
    const auto got = checked.image->Bytes();
    ASSERT_EQ(got.size(), reference.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], reference[i]) << "at 0x" << Hex(base + i, 8);
    }
  }
}

// A small ARM program whose initialised data run in RAM at 0x20000000 and
// are loaded from flash right after the code, as start-up code copies them.
const char* const kArmSource = R"(
  .syntax unified
  .thumb
  .section .vectors,"a"
  .word 0x20001000
  .word reset + 1
  .text
  .thumb_func
reset:
  ldr r0, =0x12345678
  ldr r1, =value
  b reset
  .section .rodata
  .ascii "constant text in flash"
  .data
value:
  .word 0xCAFEF00D
  .ascii "initialised data, loaded from flash"
  .bss
scratch:
  .space 64
)";

const char* const kArmScript = R"(
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
  .data : { *(.data*) . = ALIGN(4); } > RAM AT > FLASH
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
)";

// The same for the host's own toolchain (64-bit on this machine): code at
// 0x1000, its data run at 0x40000 and are loaded at 0x1800.
const char* const kHostSource = R"(
  .text
  .globl _start
_start:
  .quad 0x1122334455667788
  .ascii "host text"
  .data
  .quad 0x8877665544332211
  .ascii "host data"
)";

const char* const kHostScript = R"(
SECTIONS {
  .text 0x1000 : { *(.text*) }
  .data 0x40000 : AT(0x1800) { *(.data*) }
  /DISCARD/ : { *(.note*) *(.eh_frame*) }
}
)";

TEST(Binutils, ElfProgramsGiveObjcopysBytesAtTheirLoadAddresses) {
  struct Case {
    const char* name;
    const char* as;       // the assembler with its options
    const char* ld;       // the linker with its options
    const char* objcopy;  // the reference
    const char* source;
    const char* script;
    std::uint32_t base;  // the lowest load address: where objcopy's output begins
    const char* header;  // what readelf -h must say of the file (its class and byte order)
  } cases[] = {
      {"ARM, little-endian", "arm-none-eabi-as -mcpu=cortex-m0", "arm-none-eabi-ld",
       "arm-none-eabi-objcopy", kArmSource, kArmScript, 0x08000000, "ELF32"},
      {"ARM, big-endian", "arm-none-eabi-as -EB -mcpu=cortex-m0", "arm-none-eabi-ld -EB",
       "arm-none-eabi-objcopy", kArmSource, kArmScript, 0x08000000, "big endian"},
      {"the host's (64-bit)", "as", "ld -z noexecstack --no-warn-rwx-segments", "objcopy",
       kHostSource, kHostScript, 0x1000, "ELF64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tool = std::string(c.as).substr(0, std::string(c.as).find(' '));
    ASSERT_TRUE(HaveTool(tool)) << tool
                                << " is not installed: the Debian package binutils-arm-none-eabi "
                                   "(or binutils for the host's)";
    testing::ScratchDir dir;
    const auto source = dir.Write("fw.s", c.source);
    const auto script = dir.Write("fw.ld", c.script);
    const auto object = dir / "fw.o";
    const auto program = dir / "fw.elf";
    const auto reference = dir / "fw.bin";
    const auto header = dir / "header.txt";
    const std::string q = "'";
    for (const std::string& command :
         {std::string(c.as) + " " + q + source.string() + q + " -o " + q + object.string() + q,
          std::string(c.ld) + " -T " + q + script.string() + q + " " + q + object.string() + q +
              " -o " + q + program.string() + q,
          std::string(c.objcopy) + " -O binary " + q + program.string() + q + " " + q +
              reference.string() + q,
          "readelf -h " + q + program.string() + q + " > " + q + header.string() + q}) {
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    ASSERT_NE(testing::ReadAll(header).find(c.header), std::string::npos)
        << testing::ReadAll(header);
    const Bytes want = ReadBytes(reference);
    ASSERT_FALSE(want.empty());

    const CheckedImage checked = LoadCheckedImage(program.string(), false, c.base);
    ASSERT_TRUE(checked.image) << checked.problem;
    const auto got = checked.image->Bytes();
    EXPECT_EQ(Bytes(got.begin(), got.end()), want);

    // Flash that the linker calls 0x08000000 is not APROM at 0: refused,
    // naming the segment, without a base.
    if (c.base >= 0x10000) {
      const CheckedImage atZero = LoadCheckedImage(program.string(), false, 0);
      EXPECT_FALSE(atZero.image);
      EXPECT_NE(atZero.problem.find("segment 0 puts data at 0x" + Hex(c.base, 8) + ", outside"),
                std::string::npos)
          << atZero.problem;
    }
  }
}

}  // namespace
}  // namespace brevant
