/*
 * Judges a firmware file before anything is sent, by sampling its first bytes, comparing what they
 * hold with the reader its extension selects, then loading it and checking where its data lie.
 * LoadCheckedImage runs the whole path: CheckImageContent samples the file and takes any refusal
 * text from ImageContentProblem, a FirmwareImage loads it, and FitsDevice decides on the bytes as
 * placed. A step that refuses fills `problem` and returns at once, so `image` is set only when
 * every step has passed. No state is kept between calls.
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
#include "image/image_info.h"
#include "image/image_kind.h"
#include "protocol/update_machine.h"
#include "settings/utf8_path.h"
#include "update/board_wording.h"
#include "update/failure_text.h"

namespace brevant {
namespace {

// 1,048,576 bytes; a longer file is judged by this first part alone.
constexpr std::size_t kLookAt = 1 << 20;

}  // namespace

namespace {

// The file's extension as given, with its dot (".hex"), for the words.
std::string NamedAs(const std::string& file) {
  // "fw.hex" gives "named .hex", and "fw" gives "without an extension".
  const std::string ext = PathToUtf8(PathFromUtf8(file).extension());
  return ext.empty() ? std::string("without an extension") : "named " + ext;
}

// What to do with a file that holds `content`, when its name says otherwise.
std::string RenameAdvice(ImageContent content) {
  switch (content) {
    case ImageContent::kIntelHex:
      return "rename it to .hex to have it read as Intel HEX";
    case ImageContent::kSrec:
      return "rename it to .srec to have it read as S-records";
    case ImageContent::kElf:
      return "rename it to .elf to have it read as an ELF program";
    default:
      return "give a raw image another extension, such as .bin";
  }
}

}  // namespace

// An empty content and a match of name and content pass first; what is left is worded by whether
// the name asked for a parser or for raw bytes. An ELF program in a.hex "is named .hex but holds
// an ELF program", while the same bytes in a.bin are "an ELF program, not a raw image".
std::string ImageContentProblem(const std::string& file, std::int32_t kind, ImageContent content) {
  const std::string t = "cannot use " + file + ": ";
  const std::string asIs = " (or --raw to send its bytes as they are)";
  if (content == ImageContent::kEmpty) return {};  // the loader's check says "empty"
  // Any kind without a parser of its own counts as binary here.
  const ImageContent named = kind == kImageHex    ? ImageContent::kIntelHex
                             : kind == kImageSrec ? ImageContent::kSrec
                             : kind == kImageElf  ? ImageContent::kElf
                                                  : ImageContent::kBinary;
  if (content == named) return {};
  if (kind != kImageRaw) {
    // Text is described by the format it fails to be, taken from the name, since that is what the
    // user expected the file to hold.
    const std::string holds =
        content == ImageContent::kText  ? "text that is no " + std::string(ImageContentName(named))
        : content == ImageContent::kElf ? std::string("an ELF program")
                                        : std::string(ImageContentName(content));
    return t + "it is " + NamedAs(file) + " but holds " + holds + "; " + RenameAdvice(content) +
           asIs;
  }
  switch (content) {
    case ImageContent::kIntelHex:
      return t + "it holds Intel HEX text, not a raw image; " + RenameAdvice(content) + asIs;
    case ImageContent::kSrec:
      return t + "it holds Motorola S-records, not a raw image; " + RenameAdvice(content) + asIs;
    case ImageContent::kElf:
      return t + "it is an ELF program, not a raw image; " + RenameAdvice(content) + asIs;
    case ImageContent::kText:
      return t + "it is text, not a raw image; flash the image built from it" + asIs;
    default:
      return {};
  }
}

// When the current directory cannot be resolved the name comes back as given, never empty for that
// reason. Normalising works on the text alone: "/a/b/../fw.bin" becomes "/a/fw.bin" without asking
// the disk about links.
std::string AbsoluteFileName(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(file), ec);
  return ec ? file : PathToUtf8(absolute.lexically_normal());
}

const char* ContentJsonName(ImageContent content) {
  switch (content) {
    case ImageContent::kEmpty:
      return "empty";
    case ImageContent::kIntelHex:
      return "intel_hex";
    case ImageContent::kSrec:
      return "srec";
    case ImageContent::kElf:
      return "elf";
    case ImageContent::kText:
      return "text";
    default:
      return "binary";
  }
}

// An early return leaves the defaults, binary and no problem, so the caller goes on to the loader.
// With `raw` the content is still detected and reported, but it never leads to a refusal.
ImageContentCheck CheckImageContent(const std::string& file, bool raw) {
  ImageContentCheck check;
  const std::filesystem::path path = PathFromUtf8(file);
  // Only a regular file is opened: a pipe would wait for a writer.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return check;
  // A HEX file larger than any image can need is refused by the loader, by
  // its size alone, whatever it holds.
  if (!raw && ImageKindOfPath(path) != kImageRaw &&
      std::filesystem::file_size(path, ec) > kHexFileLimit) {
    // On an error file_size gives the largest value its type holds, so a file whose size cannot be
    // read leaves here too.
    return check;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return check;
  std::vector<std::uint8_t> bytes(kLookAt);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail bits but not the bad bit, so only a real
  // read error stops here. The resize that follows drops the unread zero bytes, which would
  // otherwise be judged as content.
  if (in.bad()) return check;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  check.content = DetectImageContent(bytes);
  if (!raw) check.problem = ImageContentProblem(file, ImageKindOfPath(path), check.content);
  return check;
}

// A transfer addresses at most kAddressableBytes: an image that fits the
// device is never cut by it.
static_assert(FirmwareImage::APROM_SIZE <= kAddressableBytes);

bool FitsDevice(const ImageSnapshot& image) {
  return image.Size() <= FirmwareImage::APROM_SIZE;
}

CheckedImage LoadCheckedImage(const std::string& file, bool raw, std::uint32_t base) {
  CheckedImage checked;
  const ImageContentCheck content = CheckImageContent(file, raw);
  if (!content.problem.empty()) {
    checked.problem = content.problem;
    return checked;
  }
  auto loader = std::make_unique<FirmwareImage>();  // 128 KiB: kept off the stack
  // The mode is set before the load because the reader is chosen there. With a base of 0x8000,
  // data the file puts at 0x8010 belong at offset 0x10 of APROM.
  loader->ReadEveryFileAsRaw(raw);
  loader->SetApromBase(base);
  if (!loader->LoadFirmwareImage(PathFromUtf8(file))) {
    checked.problem = ImageFailureText(file, loader->LastError());
    return checked;
  }
  const auto& buffer = loader->Buffer();
  const ImageInfo& info = loader->Info();
  // The smaller value also bounds the copy taken from the buffer below, which must not run past
  // its end.
  const std::size_t size = std::min<std::size_t>(info.size, buffer.size());
  if (size == 0) {
    checked.problem = EmptyImageText(file);
    return checked;
  }
  // The size is not zero at this point, so an empty result means the placement was refused, not
  // that the file held nothing.
  std::vector<std::uint8_t> placed = loader->PlacedBytes();
  if (placed.empty()) {
    // Refused: its record names the image as the file holds it.
    const ImageSnapshot loaded(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size));
    checked.size = loaded.Size();
    checked.sha256 = loaded.Sha256();
    checked.problem = info.kind == kImageRaw
                          ? TooBigForDeviceText(file, static_cast<std::uint32_t>(size))
                          : OutsideApromText(file, loader->Placement());
    return checked;
  }
  ImageSnapshot image(std::move(placed));
  // Taken before the fit check, so that a refused image still has its figures, and before the
  // move, after which `image` must not be read.
  checked.size = image.Size();
  checked.sha256 = image.Sha256();
  if (!FitsDevice(image)) {
    checked.problem = TooBigForDeviceText(file, image.Size());
    return checked;
  }
  checked.image = std::move(image);
  return checked;
}

}  // namespace brevant
