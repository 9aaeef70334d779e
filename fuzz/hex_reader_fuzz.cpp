// Feeds arbitrary text to the Intel HEX reader through a file, as the loader
// sees it. The reader must never read past a line or write outside the image
// buffer, and the record it fills must agree with its result.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "image/firmware_image.h"
#include "image/image_checksum.h"

namespace {

const std::filesystem::path& InputPath() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("brevant-hex-fuzz-" + std::to_string(::getpid()) + ".hex");
  static const bool cleanUp = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove(InputPath(), ec);
    });
    return true;
  }();
  (void)cleanUp;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto image = std::make_unique<brevant::FirmwareImage>([](const brevant::ImageError&) {});
  {
    std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  brevant::ImageInfo info;
  const bool ok = image->LoadFirmwareImage(InputPath(), info);
  if (ok) {
    if (info.kind != brevant::IMAGE_HEX || info.size > brevant::IMAGE_BUFFER_SIZE ||
        info.checksum != brevant::ImageChecksum(image->buffer.data(), info.size)) {
      std::abort();
    }
  } else if (info.checksum != 0) {
    std::abort();
  }
  return 0;
}
