#pragma once
// The command line's look at a firmware file's content before it is loaded.
// The window chooses the reader by the file's extension alone; the command
// line also refuses a file whose content does not fit its name, so that a
// HEX file saved as .bin, an ELF program or a text file never reaches a
// board as raw bytes. --raw sends any file as raw bytes on purpose.

#include <optional>
#include <string>

#include "image/image_content.h"
#include "image/image_snapshot.h"

namespace brevant {

struct ImageContentCheck {
  ImageContent content = ImageContent::kBinary;  // what the file holds
  std::string problem;  // why the file is refused, for people; empty when it may be loaded
};

// Why a file named `file` (Intel HEX when `namedHex`) holding `content` is
// refused; empty when it is not. Pure.
std::string ImageContentProblem(const std::string& file, bool namedHex, ImageContent content);

// "empty", "binary", "intel_hex", "elf", "text": the JSON name of a content.
const char* ContentJsonName(ImageContent content);

// `file` as an absolute path, for records read far from where it was given.
std::string AbsoluteFileName(const std::string& file);

// Reads the start of `file` (at most 1 MiB, enough for any image the device
// takes) and judges it. A file that cannot be read is not judged here: the
// loader then says why.
ImageContentCheck CheckImageContent(const std::string& file, bool raw);

// A firmware file loaded and checked once: its content, the loader's verdict,
// not empty, and no larger than the device takes. What a board gets.
struct CheckedImage {
  std::optional<ImageSnapshot> image;  // set when it may be sent
  std::string problem;                 // why not, for people (exit code 3)
};
CheckedImage LoadCheckedImage(const std::string& file, bool raw);

}  // namespace brevant
