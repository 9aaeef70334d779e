#include "image/elf_program.h"

#include <string>

namespace brevant {
namespace {

constexpr std::uint32_t kPtLoad = 1;

class Fields {
 public:
  Fields(std::span<const std::uint8_t> file, bool bigEndian) : file_(file), big_(bigEndian) {}

  // The `width`-byte field at `at`; false when it does not lie in the file.
  bool Read(std::uint64_t at, int width, std::uint64_t& value) const {
    if (at > file_.size() || static_cast<std::uint64_t>(width) > file_.size() - at) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
      const std::uint8_t b =
          file_[static_cast<std::size_t>(at) + static_cast<std::size_t>(big_ ? i : width - 1 - i)];
      value = (value << 8) | b;
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> file_;
  bool big_;
};

ImageError Malformed(std::string detail) {
  ImageError e;
  e.problem = ImageProblem::kElfMalformed;
  e.detail = std::move(detail);
  return e;
}

ImageError SegmentFault(std::uint32_t index, std::string detail) {
  ImageError e = Malformed(std::move(detail));
  e.place = {true, index};
  return e;
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

ImageRead ReadElfProgram(std::span<const std::uint8_t> file) {
  ImageRead read;
  if (file.size() < 16 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
    read.error = Malformed("it does not start with the ELF mark");
    return read;
  }
  const std::uint8_t elfClass = file[4];
  const std::uint8_t data = file[5];
  if (elfClass != 1 && elfClass != 2) {
    read.error = Malformed("its class is neither 32-bit nor 64-bit");
    return read;
  }
  if (data != 1 && data != 2) {
    read.error = Malformed("its byte order is neither little- nor big-endian");
    return read;
  }
  const bool wide = elfClass == 2;
  const int word = wide ? 8 : 4;  // addresses and offsets
  const Fields f(file, data == 2);
  std::uint64_t phoff = 0, phentsize = 0, phnum = 0;
  if (!f.Read(wide ? 32 : 28, word, phoff) || !f.Read(wide ? 54 : 42, 2, phentsize) ||
      !f.Read(wide ? 56 : 44, 2, phnum)) {
    read.error = Malformed("its file header is cut short");
    return read;
  }
  if (phnum == 0xFFFF) {
    read.error = Malformed("it has more program headers than this reader takes (65,535)");
    return read;
  }
  const std::uint64_t least = wide ? 56 : 32;
  if (phnum > 0 && phentsize < least) {
    read.error = Malformed("its program headers are " + std::to_string(phentsize) +
                           " bytes, fewer than the " + std::to_string(least) + " they hold");
    return read;
  }
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::uint64_t at = phoff + std::uint64_t{i} * phentsize;
    std::uint64_t type = 0, offset = 0, paddr = 0, filesz = 0;
    // The fields' places: 32-bit p_type 0, p_offset 4, p_paddr 12, p_filesz
    // 16; 64-bit p_type 0, p_offset 8, p_paddr 24, p_filesz 32.
    if (phoff > file.size() || !f.Read(at, 4, type) || !f.Read(at + (wide ? 8 : 4), word, offset) ||
        !f.Read(at + (wide ? 24 : 12), word, paddr) ||
        !f.Read(at + (wide ? 32 : 16), word, filesz)) {
      read.error = SegmentFault(i, "its program header lies beyond the end of the file");
      return read;
    }
    if (type != kPtLoad || filesz == 0) continue;
    if (offset > file.size() || filesz > file.size() - offset) {
      read.error =
          SegmentFault(i, "its " + std::to_string(filesz) + " bytes at file offset " +
                              std::to_string(offset) + " reach beyond the end of the file");
      return read;
    }
    if (paddr > 0xFFFFFFFFu || filesz > 0x100000000u - paddr) {
      read.error = SegmentFault(i, "it is loaded at " + Hex(paddr) + ", beyond 4 GiB");
      return read;
    }
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
    read.pieces.push_back(
        {static_cast<std::uint32_t>(paddr),
         {true, i},
         std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(filesz))});
  }
  if (read.pieces.empty()) {
    read.error = Malformed(
        "it has no segment to load (PT_LOAD with file bytes): an object file, or not a program");
  }
  return read;
}

}  // namespace brevant
