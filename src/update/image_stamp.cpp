/*
 * Turns the text of --stamp into a checked StampSpec, tests whether the stamp may go into an
 * image, and makes the bytes for one serial number. ParseStampSpec comes first; its spec then
 * feeds CheckStampPlace, which sees only the image, and StampBytes, which sees only the number.
 * Neither writes into the image: putting the bytes in place is the caller's part. Failures come
 * back as text, not as exceptions.
 */
#include "update/image_stamp.h"

#include <algorithm>
#include <cstdio>

namespace brevant {
namespace {

std::optional<std::uint64_t> ParseNumber(const std::string& text, int base) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    // Stays -1 for a character that is no digit in this base, so signs, spaces and, in base 10,
    // letters refuse the whole text. "1F00" in base 16 runs 1, 31, 496, 7936.
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * base + static_cast<std::uint64_t>(d);
  }
  return v;
}

}  // namespace

StampSpecParse ParseStampSpec(const std::string& text) {
  // The first colon splits, so that the format can keep its own: "0x1F00:ascii:8" gives "0x1F00"
  // and "ascii:8".
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    return {std::nullopt, "--stamp needs ADDRESS:FORMAT (e.g. 0x1F00:u32le), got '" + text + "'"};
  }
  const std::string address = text.substr(0, colon);
  const std::string format = text.substr(colon + 1);
  const bool hex =
      address.size() > 2 && (address.rfind("0x", 0) == 0 || address.rfind("0X", 0) == 0);
  const auto a = hex ? ParseNumber(address.substr(2), 16) : ParseNumber(address, 10);
  if (!a || *a > 0xFFFFFFFFu) {
    return {std::nullopt, "--stamp needs an address (decimal or 0x hex), got '" + address + "'"};
  }
  // From here on format and width are set as a pair; the place check trusts the width, and
  // StampBytes makes that many bytes.
  StampSpec s;
  s.address = static_cast<std::uint32_t>(*a);
  if (format == "u32le") {
    s.format = StampFormat::kU32Le;
    s.width = 4;
  } else if (format == "u32be") {
    s.format = StampFormat::kU32Be;
    s.width = 4;
  } else if (format == "u64le") {
    s.format = StampFormat::kU64Le;
    s.width = 8;
  } else if (format.rfind("ascii:", 0) == 0) {
    const auto w = ParseNumber(format.substr(6), 10);
    // 20 digits hold the largest 64-bit number, so a wider field would only add zeros.
    if (!w || *w < 1 || *w > 20) {
      return {std::nullopt, "--stamp ascii:WIDTH needs a width of 1 to 20, got '" + format + "'"};
    }
    s.format = StampFormat::kAscii;
    s.width = static_cast<std::uint32_t>(*w);
  } else {
    return {std::nullopt,
            "--stamp format must be u32le, u32be, u64le or ascii:WIDTH, got '" + format + "'"};
  }
  return {s, ""};
}

std::string StampSpecText(const StampSpec& spec) {
  // The longest text, an ascii stamp with a ten-digit width, takes 27 characters and the closing
  // null.
  char b[48];
  const char* f = spec.format == StampFormat::kU32Le   ? "u32le"
                  : spec.format == StampFormat::kU32Be ? "u32be"
                  : spec.format == StampFormat::kU64Le ? "u64le"
                                                       : "ascii";
  if (spec.format == StampFormat::kAscii) {
    std::snprintf(b, sizeof b, "0x%08X:%s:%u", spec.address, f, spec.width);
  } else {
    std::snprintf(b, sizeof b, "0x%08X:%s", spec.address, f);
  }
  return b;
}

std::string CheckStampPlace(const StampSpec& spec, std::span<const std::uint8_t> image,
                            bool overwrite) {
  // Added in 64 bits, as a 32-bit sum could wrap: 0xFFFFFFFE + 4 would give 2 and seem to lie
  // inside. subspan below relies on this test, and `overwrite` does not lift it.
  const std::uint64_t end = std::uint64_t{spec.address} + spec.width;
  if (end > image.size()) {
    return "the stamp " + StampSpecText(spec) + " (" + std::to_string(spec.width) +
           " bytes) does not lie inside the image of " + std::to_string(image.size()) + " bytes";
  }
  if (overwrite) return {};
  const auto place = image.subspan(spec.address, spec.width);
  // Two flags, because the place has to be blank in one way throughout: a mix of 0xFF and 0x00
  // counts as data.
  bool allFf = true;
  bool allZero = true;
  for (const std::uint8_t b : place) {
    allFf = allFf && b == 0xFF;
    allZero = allZero && b == 0x00;
  }
  if (allFf || allZero) return {};
  return "the image holds data where the stamp " + StampSpecText(spec) +
         " goes (its bytes are not all 0xFF or all 0x00); --stamp-over writes over them";
}

StampBytesResult StampBytes(const StampSpec& spec, std::uint64_t n) {
  StampBytesResult r;
  switch (spec.format) {
    case StampFormat::kU32Le:
    case StampFormat::kU32Be:
      if (n > 0xFFFFFFFFu) {
        r.error = "serial number " + std::to_string(n) + " does not fit u32";
        return r;
      }
      // Lowest byte first: 0x01020304 gives 04 03 02 01, and the reversal for u32be makes it 01 02
      // 03 04.
      for (int i = 0; i < 4; ++i) r.bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
      if (spec.format == StampFormat::kU32Be) std::reverse(r.bytes.begin(), r.bytes.end());
      return r;
    case StampFormat::kU64Le:
      for (int i = 0; i < 8; ++i) r.bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
      return r;
    case StampFormat::kAscii: {
      std::string digits = std::to_string(n);
      if (digits.size() > spec.width) {
        r.error = "serial number " + digits + " does not fit ascii:" + std::to_string(spec.width);
        return r;
      }
      // 42 with width 8 gets six zeros in front: "00000042". The length test above has to come
      // first, or the unsigned difference would wrap.
      digits.insert(0, spec.width - digits.size(), '0');
      r.bytes.assign(digits.begin(), digits.end());
      return r;
    }
  }
  return r;
}

}  // namespace brevant
