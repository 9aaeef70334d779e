#pragma once
// --stamp ADDRESS:FORMAT: a board's serial number written into its image
// before it is sent. Pure: no I/O.
//
// ADDRESS is the device address, i.e. the offset in the image as sent
// (decimal or 0x hex). FORMAT is u32le, u32be, u64le or ascii:WIDTH
// (decimal, zero-padded to WIDTH characters).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brevant {

enum class StampFormat { kU32Le, kU32Be, kU64Le, kAscii };

struct StampSpec {
  std::uint32_t address = 0;
  StampFormat format = StampFormat::kU32Le;
  std::uint32_t width = 4;  // bytes the stamp takes (ascii: WIDTH)
};

struct StampSpecParse {
  std::optional<StampSpec> spec;
  std::string error;  // why the text is no ADDRESS:FORMAT
};
StampSpecParse ParseStampSpec(const std::string& text);

// "0x0000FF00:u32le" as shown in messages.
std::string StampSpecText(const StampSpec& spec);

// Whether the stamp may go into this image: it lies inside the image and its
// bytes there are blank (all 0xFF or all 0x00), unless `overwrite`. Empty
// when it may, else why not.
std::string CheckStampPlace(const StampSpec& spec, std::span<const std::uint8_t> image,
                            bool overwrite);

struct StampBytesResult {
  std::vector<std::uint8_t> bytes;  // the stamp's `width` bytes
  std::string error;                // the number does not fit the format
};
StampBytesResult StampBytes(const StampSpec& spec, std::uint64_t number);

}  // namespace brevant
