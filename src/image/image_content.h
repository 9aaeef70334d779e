#pragma once
// What a firmware file holds, judged by its bytes alone. Pure: bytes in, kind
// out; the caller reads the file and decides what to do with the answer.
//
// The rule, in this order:
//   - empty: no byte at all;
//   - an ELF program: the four bytes 0x7F 'E' 'L' 'F' at the start;
//   - text: every byte is a printable ASCII character, a tab, a line end
//     (LF, CR), a form feed, an end-of-file mark (0x1A, Ctrl-Z) or part of a
//     well-formed UTF-8 sequence. A raw image is never text in practice: its
//     vector table alone holds zero bytes;
//   - Intel HEX text: text whose first character after blanks (and a UTF-8
//     byte order mark) is ':' followed by a hexadecimal digit;
//   - Motorola S-records: text whose first character after blanks (and a
//     byte order mark) is 'S' followed by a digit and a hexadecimal digit;
//   - anything else is binary data: a raw image.

#include <cstdint>
#include <span>

namespace brevant {

enum class ImageContent { kEmpty, kBinary, kIntelHex, kSrec, kElf, kText };

ImageContent DetectImageContent(std::span<const std::uint8_t> bytes);

// "empty", "binary", "Intel HEX text", "Motorola S-records", "an ELF program", "text".
const char* ImageContentName(ImageContent content);

}  // namespace brevant
