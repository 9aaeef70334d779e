// Each firmware file format flashed into the simulator: its flash must hold
// every byte of the file at the file's address relative to --base, and 0x00
// in the holes; a file that does not lie in APROM is refused before the port
// is opened, its size and SHA-256 in the run's record.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "sim/sim_harness.h"
#include "support/scratch_dir.h"

namespace brevant {
namespace {

using test::RunCli;
using Bytes = std::vector<std::uint8_t>;
using Memory = std::map<std::uint32_t, std::uint8_t>;

// Builds small firmware images as address-to-byte maps, writes each out in a real file format and
// runs the command-line tool on the result. TwoRuns makes the map and HexFile, SrecFile and
// ElfFile encode it, so the map stays the reference for what the flash must hold. The first test
// compares the simulator's dump with the map once the simulator has stopped; the second gives the
// tool images it must refuse and reads its JSON record through Field.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The width pads with zeros but does not cut: Hex(0x12345, 4) gives five digits, so a caller masks
// a value to its field first.
std::string Hex(std::uint64_t value, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", width, static_cast<unsigned long long>(value));
  return text;
}

// Two runs with a hole between them, the first `lead` bytes above `base`.
Memory TwoRuns(std::uint32_t base, std::uint32_t lead) {
  // The runs cover lead to lead + 699 and lead + 1500 to lead + 1799: a hole of 800 bytes in a
  // span of 1800.
  Memory m;
  for (std::uint32_t i = 0; i < 700; ++i) m[base + lead + i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::uint32_t i = 0; i < 300; ++i)
    m[base + lead + 1500 + i] = static_cast<std::uint8_t>(i ^ 0x5A);
  return m;
}

std::string HexFile(const Memory& m) {
  std::string text;
  // No 16-bit upper half equals this, so the first data record gets an address record before it
  // even when its upper half is 0.
  std::uint32_t upper = 0xFFFFFFFF;
  for (auto it = m.begin(); it != m.end();) {
    const std::uint32_t address = it->first;
    if ((address >> 16) != upper) {
      upper = address >> 16;
      // Length 2, record type 4 and the two data bytes; the checksum brings the total to 0 modulo
      // 256. For 0x0800 the sum is 0x0E and the checksum F2.
      const std::uint32_t sum = 2 + 4 + (upper >> 8) + (upper & 0xFF);
      text += ":02000004" + Hex(upper, 4) + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2) + "\n";
    }
    Bytes data;
    // A record ends at a hole, at 32 bytes or at a 64 KiB boundary, since its address field holds
    // just the low 16 bits.
    do {
      data.push_back(it->second);
      ++it;
    } while (it != m.end() && it->first == address + data.size() && data.size() < 32 &&
             ((address + data.size()) & 0xFFFF) != 0);
    std::uint32_t sum =
        static_cast<std::uint32_t>(data.size()) + ((address >> 8) & 0xFF) + (address & 0xFF);
    text += ":" + Hex(data.size(), 2) + Hex(address & 0xFFFF, 4) + "00";
    for (std::uint8_t b : data) {
      text += Hex(b, 2);
      sum += b;
    }
    // The outer mask turns 0x100 into 00 when the low byte of the sum is already 0.
    text += Hex((0x100 - (sum & 0xFF)) & 0xFF, 2) + "\n";
  }
  return text + ":00000001FF\n";
}

std::string SrecFile(const Memory& m) {
  std::string text;
  for (auto it = m.begin(); it != m.end();) {
    const std::uint32_t address = it->first;
    Bytes data;
    while (it != m.end() && it->first == address + data.size() && data.size() < 40) {
      data.push_back(it->second);
      ++it;
    }
    // The count covers the four address bytes, the data and the checksum byte, hence 5 more than
    // the data.
    std::uint32_t sum = static_cast<std::uint32_t>(data.size() + 5);
    text += "S3" + Hex(data.size() + 5, 2) + Hex(address, 8);
    for (int i = 0; i < 4; ++i) sum += (address >> (8 * i)) & 0xFF;
    for (std::uint8_t b : data) {
      text += Hex(b, 2);
      sum += b;
    }
    // S-records end in the ones' complement of the sum, where Intel HEX takes the two's
    // complement.
    text += Hex(~sum & 0xFF, 2) + "\n";
  }
  return text + "S70500000000FA\n";
}

// A 64-bit big-endian ELF program written by hand: one PT_LOAD segment per
// run, loaded at the run's address but run elsewhere (p_vaddr in RAM), and
// one segment of zeroed memory only (no file bytes), which is no data.
std::string ElfFile(const Memory& m) {
  std::vector<std::pair<std::uint32_t, Bytes>> runs;
  for (const auto& [address, byte] : m) {
    // A byte that does not directly follow the last run opens a new one; this relies on the map's
    // ascending order.
    if (runs.empty() || runs.back().first + runs.back().second.size() != address) {
      runs.push_back({address, {}});
    }
    runs.back().second.push_back(byte);
  }
  std::string f;
  const auto put = [&f](std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) f += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const std::uint16_t phnum = static_cast<std::uint16_t>(runs.size() + 1);
  // The literal is split because E is a hex digit and would be read as part of \x7F. The length is
  // given because the bytes end in a NUL.
  f += std::string(
           "\x7F"
           "ELF\x02\x02\x01\x00",
           8) +
       std::string(8, '\0');
  put(2, 2);      // e_type: EXEC
  put(0x2B, 2);   // e_machine
  put(1, 4);      // e_version
  put(0, 8);      // e_entry
  put(64, 8);     // e_phoff
  put(0, 8);      // e_shoff
  put(0, 4);      // e_flags
  put(64, 2);     // e_ehsize
  put(56, 2);     // e_phentsize
  put(phnum, 2);  // e_phnum
  put(0, 2);
  put(0, 2);
  put(0, 2);
  // File data starts right after the 64-byte header and the program headers: with two runs there
  // are three headers, so at 64 + 168 = 232.
  std::uint64_t offset = 64 + 56 * phnum;
  for (const auto& [address, bytes] : runs) {
    put(1, 4);                              // PT_LOAD
    put(5, 4);                              // p_flags
    put(offset, 8);                         // p_offset
    // A reader that placed data by p_vaddr would put it near 0x20000000, outside the expected
    // range, and the test would fail.
    put(0x20000000 + address % 0x1000, 8);  // p_vaddr: where it runs
    put(address, 8);                        // p_paddr: where it is loaded
    put(bytes.size(), 8);
    put(bytes.size(), 8);
    put(8, 8);
    offset += bytes.size();
  }
  put(1, 4);  // .bss: memory only
  put(6, 4);
  put(offset, 8);
  put(0x20001000, 8);
  put(0x20001000, 8);
  // A file size of 0 beside a memory size of 256 marks the segment as holding no data; counted as
  // data, it would stretch the image to 0x20001000.
  put(0, 8);
  put(256, 8);
  put(8, 8);
  // The order must match the headers, whose offsets assume the runs lie back to back.
  for (const auto& run : runs) f.append(run.second.begin(), run.second.end());
  return f;
}

// The value of `key` in the JSON object `json`, as its text.
std::string Field(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return {};
  // Skips the key, its two quotes and the colon, so the JSON must have no space after the colon. A
  // missing key has already given an empty string.
  std::size_t begin = at + key.size() + 3;
  if (json[begin] == '"') return json.substr(begin + 1, json.find('"', begin + 1) - begin - 1);
  return json.substr(begin, json.find_first_of(",}", begin) - begin);
}

TEST(CliImageFormats, EachFormatLeavesEveryByteAtItsAddressOnTheBoard) {
  struct Case {
    const char* name;
    const char* file;
    std::uint32_t base;
    std::uint32_t lead;  // bytes before the first data byte, from the base
    std::string (*write)(const Memory&);
  } cases[] = {
      {"Intel HEX linked at 0x1C00", "boot.hex", 0, 0x1C00, HexFile},
      {"Intel HEX with --base 0x08000000", "app.hex", 0x08000000, 0x300, HexFile},
      {"S-records with --base 0x08000000", "app.s37", 0x08000000, 0, SrecFile},
      {"an ELF program with --base 0x00010000", "app.elf", 0x10000, 0x2000, ElfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    const Memory m = TwoRuns(c.base, c.lead);
    const auto fw = dir.Write(c.file, c.write(m));
    const std::string base = "0x" + Hex(c.base, 8);

    const auto info = RunCli({"info", "--base", base, fw.string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(Has(info.out, "placed at 0x" + Hex(m.begin()->first, 8) + " to 0x" +
                                  Hex(m.rbegin()->first, 8) + " in APROM " + base))
        << info.out;

    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--dump", sim.Dir() + "/flash.bin"}));
    const auto run = RunCli({"flash", "--json", "--base", base, "-p", sim.PortPath(), fw.string()});
    sim.Stop();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const std::string dump = testing::ReadAll(sim.Dir() + "/flash.bin");
    // Counted from the base, so the lead is included: boot.hex gives 0x1C00 + 1800 = 8968.
    const std::uint32_t end = m.rbegin()->first - c.base + 1;
    ASSERT_GE(dump.size(), end);
    // Counting gives one failure with a total where a shifted image would otherwise report
    // thousands.
    std::size_t wrong = 0;
    for (std::uint32_t offset = 0; offset < end; ++offset) {
      const auto it = m.find(c.base + offset);
      const std::uint8_t want = it == m.end() ? 0x00 : it->second;
      // Without the cast, a signed char of 0x80 or more would compare as negative and never equal
      // the wanted byte.
      if (static_cast<std::uint8_t>(dump[offset]) != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "bytes of the flash that are not the file's at their address";
    EXPECT_EQ(Field(run.out, "size"), std::to_string(end));
  }
}

TEST(CliImageFormats, AnImageOutsideAPROMIsRefusedWithWhereAndItsRecordKeepsSizeAndSha256) {
  testing::ScratchDir dir;
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    std::string words;
    // Here the size runs from the first data byte to the last, hole included, so the lead of
    // 0xFF00 adds nothing to 1800.
    std::string size;
  } cases[] = {
      {"a HEX file linked at 0x08000000, no --base", "app.hex", HexFile(TwoRuns(0x08000000, 0)),
       "line 2 puts data at 0x08000000, outside the device's APROM", "1800"},
      {"an ELF program beyond 64 KiB", "app.elf", ElfFile(TwoRuns(0, 0xFF00)),
       "segment 0 puts data at 0x00010000, outside", "1800"},
      {"a raw image of 70,000 bytes", "big.bin", std::string(70000, '\x11'),
       "the image is 70000 bytes, more than the 65536", "70000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fw = dir.Write(c.file, c.content);
    const auto info = RunCli({"info", fw.string()});
    EXPECT_EQ(info.exitCode, 3);
    EXPECT_TRUE(Has(info.out, "fits the device: no")) << info.out;
    EXPECT_TRUE(Has(info.err, c.words)) << info.err;
    // The port does not exist, so getting the image's own exit code and words shows that the image
    // was judged first.
    const auto run = RunCli({"flash", "--json", "-p", "/dev/brevant-no-such-port", fw.string()});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_TRUE(Has(Field(run.out, "message"), c.words)) << run.out;
    EXPECT_EQ(Field(run.out, "size"), c.size) << run.out;
    // Checked before the comparison below, which two missing fields would also pass, both being
    // empty.
    EXPECT_EQ(Field(run.out, "file_sha256").size(), 64u) << run.out;
    EXPECT_EQ(Field(run.out, "file_sha256"),
              Field(RunCli({"info", "--json", fw.string()}).out, "file_sha256"));
  }
}

}  // namespace
}  // namespace brevant
