/*
 * Takes a firmware file from its name to a snapshot that may be sent, or to the reason why not.
 * LoadCheckedImage runs the whole path: CheckImageContent looks at the first bytes,
 * ImageContentProblem weighs them against the file's name, and only then does the loader read the
 * file and the size checks follow. The first step that objects ends the run with its message. With
 * `raw` set the content is still detected, but it no longer refuses the file.
 */
#include "update/image_check.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "image/firmware_image.h"
#include "image/hex_record.h"
#include "image/image_kind.h"
#include "settings/utf8_path.h"
#include "update/board_wording.h"
#include "update/failure_text.h"

namespace brevant {
namespace {

// 1,048,576 bytes; a longer file is judged by this first part alone.
constexpr std::size_t kLookAt = 1 << 20;

}  // namespace

std::string ImageContentProblem(const std::string& file, bool namedHex, ImageContent content) {
  const std::string t = "cannot use " + file + ": ";
  const std::string asIs = " (or --raw to send its bytes as they are)";
  if (content == ImageContent::kEmpty) return {};  // the loader's check says "empty"
  // Under a HEX name only Intel HEX passes; even plain binary is refused, because the loader would
  // try to parse it as records.
  if (namedHex) {
    if (content == ImageContent::kIntelHex) return {};
    if (content == ImageContent::kElf) {
      return t +
             "it is named .hex but is an ELF program; convert it first, e.g. 'objcopy -O ihex " +
             file + " firmware.hex', and flash that" + asIs;
    }
    return t + "it is named .hex but holds " +
           (content == ImageContent::kText ? std::string("text that is no Intel HEX")
                                           : ImageContentName(content)) +
           "; give a raw image another extension, such as .bin" + asIs;
  }
  // Under any other name it is the reverse: only content without a case here, such as kBinary,
  // passes.
  switch (content) {
    case ImageContent::kIntelHex:
      return t + "it holds Intel HEX text, not a raw image; rename it to .hex to have it read " +
             "as Intel HEX" + asIs;
    case ImageContent::kElf:
      return t + "it is an ELF program, not a raw image; convert it first, e.g. 'objcopy -O " +
             "binary " + file + " firmware.bin', and flash that" + asIs;
    case ImageContent::kText:
      return t + "it is text, not a raw image; flash the image built from it" + asIs;
    default:
      return {};
  }
}

std::string AbsoluteFileName(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(file), ec);
  // lexically_normal works on the text alone and does not look at links: in /work, "out/../fw.bin"
  // becomes "/work/fw.bin". If no absolute path can be had, the name is returned as given.
  return ec ? file : PathToUtf8(absolute.lexically_normal());
}

const char* ContentJsonName(ImageContent content) {
  switch (content) {
    case ImageContent::kEmpty:
      return "empty";
    case ImageContent::kIntelHex:
      return "intel_hex";
    case ImageContent::kElf:
      return "elf";
    case ImageContent::kText:
      return "text";
    default:
      return "binary";
  }
}

ImageContentCheck CheckImageContent(const std::string& file, bool raw) {
  // The early returns below hand this back unchanged, so kBinary with no problem can also mean
  // that the file was not looked at.
  ImageContentCheck check;
  const std::filesystem::path path = PathFromUtf8(file);
  // Only a regular file is opened: a pipe would wait for a writer.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return check;
  // A HEX file larger than any image can need is refused by the loader, by
  // its size alone, whatever it holds.
  if (!raw && IsIntelHexPath(path) && std::filesystem::file_size(path, ec) > kHexFileLimit) {
    return check;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return check;
  std::vector<std::uint8_t> bytes(kLookAt);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is normal here; only badbit
  // means a real read error. gcount then gives the true length.
  if (in.bad()) return check;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  check.content = DetectImageContent(bytes);
  if (!raw) check.problem = ImageContentProblem(file, IsIntelHexPath(path), check.content);
  return check;
}

CheckedImage LoadCheckedImage(const std::string& file, bool raw) {
  CheckedImage checked;
  const ImageContentCheck content = CheckImageContent(file, raw);
  if (!content.problem.empty()) {
    checked.problem = content.problem;
    return checked;
  }
  auto loader = std::make_unique<FirmwareImage>();  // 128 KiB: kept off the stack
  // Has to come before the load, which picks its reader by it.
  loader->ReadEveryFileAsRaw(raw);
  if (!loader->LoadFirmwareImage(PathFromUtf8(file))) {
    checked.problem = ImageFailureText(file, loader->LastError());
    return checked;
  }
  const auto& buffer = loader->Buffer();
  // The cap keeps the copy below inside the buffer, whatever size the loader reports.
  const std::size_t size = std::min<std::size_t>(loader->Info().size, buffer.size());
  if (size == 0) {
    checked.problem = EmptyImageText(file);
    return checked;
  }
  if (size > FirmwareImage::APROM_SIZE) {
    checked.problem = TooBigForDeviceText(file, static_cast<std::uint32_t>(size));
    return checked;
  }
  // Copies just the image's bytes, since the loader and its buffer are gone on return.
  checked.image = ImageSnapshot(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size));
  return checked;
}

}  // namespace brevant
