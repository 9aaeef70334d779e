/*
 * Describes a firmware file on standard output, as text or one JSON object, and tells through the
 * exit code whether the device can take it. The content is checked against the file first, then
 * the image is loaded, and a problem in either step ends the command before anything is described.
 * An image that loads but is too big is still described in full before the error follows.
 */
#include "cli/info/info_command.h"

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "cli/output/json_text.h"
#include "cli/terminal/safe_text.h"
#include "image/firmware_image.h"
#include "image/sha256.h"
#include "settings/utf8_path.h"
#include "update/exit_codes.h"
#include "update/failure_text.h"
#include "update/image_check.h"

namespace brevant::cli {

int Info(const CliOptions& o) {
  const ImageContentCheck check = CheckImageContent(o.file, o.raw);
  if (!check.problem.empty()) {
    std::fprintf(stderr, "brevant-cli: %s\n", check.problem.c_str());
    return EXIT_IMAGE;
  }
  auto image = std::make_unique<FirmwareImage>();
  // Must come before the load, which is where the file gets interpreted.
  image->ReadEveryFileAsRaw(o.raw);
  if (!image->LoadFirmwareImage(PathFromUtf8(o.file))) {
    std::fprintf(stderr, "brevant-cli: %s\n",
                 TerminalSafe(ImageFailureText(o.file, image->LastError())).c_str());
    return EXIT_IMAGE;
  }
  const auto& i = image->Info();
  const char* kind = i.kind == kImageHex ? "hex" : "raw";
  // An image of exactly APROM_SIZE bytes still fits.
  const bool fits = i.size <= FirmwareImage::APROM_SIZE;
  const std::string checksum = ChecksumText(i.checksum);
  // Hashes the first `size` bytes of the buffer, the image itself, whatever length the buffer has.
  const std::string sha256 =
      Sha256Hex(std::span<const std::uint8_t>(image->Buffer().data(), i.size));
  if (o.json) {
    // The start address is decimal here and hexadecimal in the text form: 4096 against 0x00001000.
    std::printf(
        "{\"file\":%s,\"kind\":\"%s\",\"start_address\":%u,\"size\":%u,\"checksum\":\"%s\","
        "\"content\":\"%s\",\"fits_device\":%s,\"device_size\":%u,\"file_sha256\":\"%s\"}\n",
        JsonString(AbsoluteFileName(o.file)).c_str(), kind, i.startAddress, i.size,
        checksum.c_str(), ContentJsonName(check.content), fits ? "true" : "false",
        FirmwareImage::APROM_SIZE, sha256.c_str());
  } else {
    std::printf(
        "kind: %s\ncontent: %s\nstart address: 0x%08X\nsize: %u bytes\nchecksum: %s\n"
        "sha256: %s\nfits the device: %s (%u bytes of APROM)\n",
        kind, ImageContentName(check.content), i.startAddress, i.size, checksum.c_str(),
        sha256.c_str(), fits ? "yes" : "no", FirmwareImage::APROM_SIZE);
  }
  if (!fits) {
    // Standard output may be buffered while standard error is not; without the flush the error
    // could appear before the description it refers to.
    std::fflush(stdout);
    std::fprintf(stderr, "brevant-cli: %s\n", TooBigForDeviceText(o.file, i.size).c_str());
    return EXIT_IMAGE;
  }
  return EXIT_OK;
}

}  // namespace brevant::cli
