#pragma once
// Which reader a firmware file goes to, decided by its name alone.

#include <cstdint>
#include <filesystem>

namespace brevant {

// The extension is the text after the last '.' anywhere in the path (the
// whole path when it holds no '.'), in any letter case:
//   hex                          Intel HEX (kImageHex)
//   srec, s19, s28, s37, mot     Motorola S-records (kImageSrec)
//   elf, axf, out                an ELF program (kImageElf)
//   anything else                a raw binary file (kImageRaw)
std::int32_t ImageKindOfPath(const std::filesystem::path& path);

// ImageKindOfPath(path) == kImageHex.
bool IsIntelHexPath(const std::filesystem::path& path);

// "raw", "hex", "srec", "elf": the kind as `info` names it.
const char* ImageKindName(std::int32_t kind);

}  // namespace brevant
