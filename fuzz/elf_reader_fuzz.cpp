// Feeds arbitrary bytes to the ELF program reader. It must never read
// outside the file, and what it reads must be what the program headers say,
// read here independently: for each PT_LOAD header with file bytes, in
// order, a piece at its p_paddr holding the file's bytes at p_offset. The
// first input byte, when odd, makes the input a well-formed header (32- or
// 64-bit, either byte order, by its bits) followed by the rest as program
// headers and data, so that inputs get past the file header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "image/elf_program.h"

namespace {

struct Expected {
  std::uint32_t address;
  std::uint32_t segment;
  std::vector<std::uint8_t> bytes;
};

std::optional<std::uint64_t> Field(const std::vector<std::uint8_t>& f, std::uint64_t at, int width,
                                   bool big) {
  if (at + static_cast<std::uint64_t>(width) > f.size() || at > f.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    v |= std::uint64_t{f[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)]}
         << (8 * (big ? width - 1 - i : i));
  }
  return v;
}

// The pieces the file's program headers call for; nothing when it must be refused.
std::optional<std::vector<Expected>> Model(const std::vector<std::uint8_t>& f) {
  if (f.size() < 16 || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F') return {};
  if ((f[4] != 1 && f[4] != 2) || (f[5] != 1 && f[5] != 2)) return {};
  const bool wide = f[4] == 2, big = f[5] == 2;
  const int w = wide ? 8 : 4;
  const auto phoff = Field(f, wide ? 0x20 : 0x1C, w, big);
  const auto phentsize = Field(f, wide ? 0x36 : 0x2A, 2, big);
  const auto phnum = Field(f, wide ? 0x38 : 0x2C, 2, big);
  if (!phoff || !phentsize || !phnum || *phnum == 0xFFFF) return {};
  if (*phnum > 0 && *phentsize < (wide ? 56u : 32u)) return {};
  std::vector<Expected> pieces;
  for (std::uint32_t i = 0; i < *phnum; ++i) {
    if (*phoff > f.size()) return {};
    const std::uint64_t at = *phoff + i * *phentsize;
    const auto type = Field(f, at, 4, big);
    const auto offset = Field(f, at + (wide ? 8 : 4), w, big);
    const auto paddr = Field(f, at + (wide ? 24 : 12), w, big);
    const auto filesz = Field(f, at + (wide ? 32 : 16), w, big);
    if (!type || !offset || !paddr || !filesz) return {};
    if (*type != 1 || *filesz == 0) continue;
    if (*offset > f.size() || *filesz > f.size() - *offset) return {};
    if (*paddr + *filesz > 0x100000000u || *paddr > 0xFFFFFFFFu) return {};
    pieces.push_back({static_cast<std::uint32_t>(*paddr),
                      i,
                      {f.begin() + static_cast<std::ptrdiff_t>(*offset),
                       f.begin() + static_cast<std::ptrdiff_t>(*offset + *filesz)}});
  }
  if (pieces.empty()) return {};
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> file(data + 1, data + size);
  if (data[0] & 1) {
    // A file header that points at the program headers right after it.
    const bool wide = data[0] & 2, big = data[0] & 4;
    std::vector<std::uint8_t> header(wide ? 64 : 52, 0);
    header[0] = 0x7F, header[1] = 'E', header[2] = 'L', header[3] = 'F';
    header[4] = wide ? 2 : 1, header[5] = big ? 2 : 1, header[6] = 1;
    const auto put = [&](std::size_t at, int width, std::uint64_t v) {
      for (int i = 0; i < width; ++i) {
        header[at + static_cast<std::size_t>(big ? width - 1 - i : i)] =
            static_cast<std::uint8_t>(v >> (8 * i));
      }
    };
    put(wide ? 0x20 : 0x1C, wide ? 8 : 4, header.size());
    put(wide ? 0x36 : 0x2A, 2, wide ? 56 : 32);
    put(wide ? 0x38 : 0x2C, 2, 1 + (size > 1 ? data[1] % 4 : 0));
    file.insert(file.begin(), header.begin(), header.end());
  }
  const brevant::ImageRead read = brevant::ReadElfProgram(file);
  const auto expected = Model(file);
  if (read.error.has_value() == expected.has_value()) std::abort();
  if (!expected) return 0;
  if (read.pieces.size() != expected->size()) std::abort();
  for (std::size_t i = 0; i < read.pieces.size(); ++i) {
    const auto& got = read.pieces[i];
    const auto& want = (*expected)[i];
    if (got.address != want.address || !got.place.segment || got.place.number != want.segment ||
        got.bytes != want.bytes) {
      std::abort();
    }
  }
  return 0;
}
