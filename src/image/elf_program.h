#pragma once
// The ELF program reader: the few fields of the file header and the program
// headers that say what a loader puts where. Pure: the file's bytes in, its
// data pieces (one per PT_LOAD segment that has file bytes, at its physical
// address, placed by its segment's index) or the first fault out.
//
// The rules it keeps:
//   - 32- and 64-bit files, either byte order (e_ident's class and data);
//   - a segment goes where it is loaded (p_paddr), never where it runs
//     (p_vaddr): initialised data that the start-up code copies from flash
//     into RAM is stored at its flash address;
//   - only a segment's file bytes (p_filesz) are data; what p_memsz adds is
//     zeroed memory at run time, not flash, and is not sent;
//   - every header and segment lies within the file, no 64-bit load address
//     reaches past 4 GiB; a file with more than 65,535 program headers (the
//     count kept elsewhere) is refused;
//   - a file with no such segment (an object file, say) is refused.

#include <cstdint>
#include <span>

#include "image/image_piece.h"

namespace brevant {

ImageRead ReadElfProgram(std::span<const std::uint8_t> file);

}  // namespace brevant
