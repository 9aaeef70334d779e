#pragma once
// The command line's look at a firmware file's content before it is loaded.
// The window chooses the reader by the file's extension alone; the command
// line also refuses a file whose content does not fit its name, so that a
// HEX file saved as .bin, an ELF program or a text file never reaches a
// board as raw bytes. --raw sends any file as raw bytes on purpose.

#include <cstdint>
#include <optional>
#include <string>

#include "image/image_content.h"
#include "image/image_snapshot.h"

namespace brevant {

struct ImageContentCheck {
  ImageContent content = ImageContent::kBinary;  // what the file holds
  std::string problem;  // why the file is refused, for people; empty when it may be loaded
};

// Why a file named `file`, of the kind its name gives (kImageRaw, kImageHex,
// ...), holding `content` is refused; empty when it is not. Pure.
std::string ImageContentProblem(const std::string& file, std::int32_t kind, ImageContent content);

// "empty", "binary", "intel_hex", "srec", "elf", "text": the JSON name of a
// content.
const char* ContentJsonName(ImageContent content);

// `file` as an absolute path, for records read far from where it was given.
std::string AbsoluteFileName(const std::string& file);

// Reads the start of `file` (at most 1 MiB, enough for any image the device
// takes) and judges it. A file that cannot be read is not judged here: the
// loader then says why.
ImageContentCheck CheckImageContent(const std::string& file, bool raw);

// Whether an image fits the device: at most its APROM's bytes
// (FirmwareImage::APROM_SIZE, which a block address reaches). The one rule of
// fit: LoadCheckedImage keeps only images that meet it (a file with
// addresses also with every byte in APROM), and the update service refuses
// a snapshot that does not, rather than let a transfer cut it. Pure.
bool FitsDevice(const ImageSnapshot& image);

// A firmware file loaded and checked once: its content, the loader's verdict,
// not empty, and every byte in APROM when APROM begins at the file's address
// `base`. What a board gets: the bytes from APROM's first on (ImagePlacement).
struct CheckedImage {
  std::optional<ImageSnapshot> image;  // set when it may be sent
  std::string problem;                 // why not, for people (exit code 3)
  // The image's size and SHA-256 also when it loaded but is refused (0 and
  // empty when it did not load): what the run's record says of it.
  std::uint32_t size = 0;
  std::string sha256;
};
CheckedImage LoadCheckedImage(const std::string& file, bool raw, std::uint32_t base);

}  // namespace brevant
