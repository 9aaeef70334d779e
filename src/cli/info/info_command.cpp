/*
 * Reports on an image file without touching a board. The content check comes first, then the load;
 * if either fails, a message goes to standard error and nothing to standard output, even with JSON
 * asked for. An image that loads but does not fit still gets its full report, then the reason on
 * standard error and EXIT_IMAGE, so a report alone does not mean success.
 */
#include "cli/info/info_command.h"

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/output/json_text.h"
#include "cli/terminal/safe_text.h"
#include "image/firmware_image.h"
#include "image/image_checksum.h"
#include "image/image_kind.h"
#include "image/sha256.h"
#include "settings/utf8_path.h"
#include "update/exit_codes.h"
#include "update/failure_text.h"
#include "update/image_check.h"

namespace brevant::cli {

int Info(const InfoOptions& o) {
  const ImageContentCheck check = CheckImageContent(o.file, o.raw);
  if (!check.problem.empty()) {
    std::fprintf(stderr, "brevant-cli: %s\n", check.problem.c_str());
    return EXIT_IMAGE;
  }
  auto image = std::make_unique<FirmwareImage>();
  image->ReadEveryFileAsRaw(o.raw);
  image->SetApromBase(o.base);
  if (!image->LoadFirmwareImage(PathFromUtf8(o.file))) {
    std::fprintf(stderr, "brevant-cli: %s\n",
                 TerminalSafe(ImageFailureText(o.file, image->LastError())).c_str());
    return EXIT_IMAGE;
  }
  const auto& i = image->Info();
  const ImagePlacement& placement = image->Placement();
  // What the board gets when the image fits: from APROM's first byte to the
  // image's last; else the file's data as they are.
  std::vector<std::uint8_t> bytes = image->PlacedBytes();
  // An image without bytes goes nowhere and fits, as it always did; flash
  // refuses it as empty.
  const bool fits = !bytes.empty() || (i.size == 0 && placement.fits);
  // Without placed bytes the report falls back on the file's own data, and the size, checksum and
  // SHA-256 below describe those.
  if (!fits) bytes.assign(image->Buffer().begin(), image->Buffer().begin() + i.size);
  // Can differ from i.size: 0x200 bytes starting 0x100 above the APROM base count as 0x300 here,
  // while the end address below is worked out from i.size.
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const std::string checksum = ChecksumText(ImageChecksum(bytes.data(), bytes.size()));
  const std::string sha256 = Sha256Hex(bytes);
  const std::uint32_t first = i.kind == kImageRaw ? o.base : i.startAddress;
  // The last address is inclusive: 0x100 bytes at 0 end at 0xFF, and an empty image ends where it
  // starts. The sum is 64 bits wide because start plus size can pass 0xFFFFFFFF.
  const std::uint64_t last = std::uint64_t{first} + i.size - (i.size > 0 ? 1 : 0);
  const std::uint64_t apromLast = std::uint64_t{o.base} + FirmwareImage::APROM_SIZE - 1;
  if (o.json) {
    std::printf(
        "{\"file\":%s,\"kind\":\"%s\",\"start_address\":%u,\"size\":%u,\"checksum\":\"%s\","
        "\"content\":\"%s\",\"fits_device\":%s,\"device_size\":%u,\"file_sha256\":\"%s\","
        "\"base\":%u,\"placed_at\":%u,\"end_address\":%llu}\n",
        JsonString(AbsoluteFileName(o.file)).c_str(), ImageKindName(i.kind), i.startAddress, size,
        checksum.c_str(), ContentJsonName(check.content), fits ? "true" : "false",
        FirmwareImage::APROM_SIZE, sha256.c_str(), o.base, first,
        static_cast<unsigned long long>(last));
  } else {
    std::printf(
        "kind: %s\ncontent: %s\nstart address: 0x%08X\nplaced at 0x%08X to 0x%08llX in APROM "
        "0x%08X to 0x%08llX\nsize: %u bytes\nchecksum: %s\nsha256: %s\n"
        "fits the device: %s (%u bytes of APROM)\n",
        ImageKindName(i.kind), ImageContentName(check.content), i.startAddress, first,
        static_cast<unsigned long long>(last), o.base, static_cast<unsigned long long>(apromLast),
        size, checksum.c_str(), sha256.c_str(), fits ? "yes" : "no", FirmwareImage::APROM_SIZE);
  }
  if (!fits) {
    // Pushes the buffered report out first, so that it stands before the reason when both streams
    // go to one place.
    std::fflush(stdout);
    const std::string why = i.kind == kImageRaw ? TooBigForDeviceText(o.file, i.size)
                                                : OutsideApromText(o.file, placement);
    std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(why).c_str());
    return EXIT_IMAGE;
  }
  return EXIT_OK;
}

}  // namespace brevant::cli
