/*
 * Classifies a file's bytes in steps that narrow down. The ELF mark is tested first, then one pass
 * over the whole content separates text from binary, and only text has its first characters
 * compared with the two record formats. The helpers share no state and check each index against
 * the span's size before reading it.
 */
#include "image/image_content.h"

#include <cstddef>

namespace brevant {
namespace {

bool IsHexDigit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsTextControl(std::uint8_t c) {
  return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1A;
}

// The length of the well-formed UTF-8 sequence at `i`, 0 when there is none.
std::size_t Utf8Length(std::span<const std::uint8_t> b, std::size_t i) {
  const std::uint8_t c = b[i];
  std::size_t n = 0;
  std::uint32_t least = 0;  // the smallest code point of that length (no overlong forms)
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the bytes counts as malformed; this check also keeps the loop
  // below inside the span.
  if (i + n > b.size()) return 0;
  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for n = 2, 3 or 4. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC.
  std::uint32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b[i + k] & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the last code point, and
  // surrogates.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool IsText(std::span<const std::uint8_t> b) {
  for (std::size_t i = 0; i < b.size();) {
    const std::uint8_t c = b[i];
    if ((c >= 0x20 && c <= 0x7E) || IsTextControl(c)) {
      ++i;
      continue;
    }
    const std::size_t n = Utf8Length(b, i);
    // One bad byte, a zero byte included, settles it for the whole file.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Where the first character after a byte order mark and blanks is.
std::size_t FirstCharacter(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  // The mark is itself well-formed UTF-8, so IsText has let it pass.
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
  return i;
}

bool StartsLikeHex(std::span<const std::uint8_t> b) {
  const std::size_t i = FirstCharacter(b);
  return i + 1 < b.size() && b[i] == ':' && IsHexDigit(b[i + 1]);
}

bool StartsLikeSrec(std::span<const std::uint8_t> b) {
  const std::size_t i = FirstCharacter(b);
  return i + 2 < b.size() && b[i] == 'S' && b[i + 1] >= '0' && b[i + 1] <= '9' &&
         IsHexDigit(b[i + 2]);
}

}  // namespace

ImageContent DetectImageContent(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return ImageContent::kEmpty;
  // Must come before the text test: 0x7F is not accepted as text, so an ELF file would be called
  // binary there.
  if (bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F') {
    return ImageContent::kElf;
  }
  if (!IsText(bytes)) return ImageContent::kBinary;
  if (StartsLikeHex(bytes)) return ImageContent::kIntelHex;
  return StartsLikeSrec(bytes) ? ImageContent::kSrec : ImageContent::kText;
}

const char* ImageContentName(ImageContent content) {
  switch (content) {
    case ImageContent::kEmpty:
      return "empty";
    case ImageContent::kBinary:
      return "binary";
    case ImageContent::kIntelHex:
      return "Intel HEX text";
    case ImageContent::kSrec:
      return "Motorola S-records";
    case ImageContent::kElf:
      return "an ELF program";
    case ImageContent::kText:
      return "text";
  }
  return "binary";
}

}  // namespace brevant
