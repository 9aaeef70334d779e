/*
 * Takes over the bytes and works out both fingerprints once, at construction, so a changed image
 * is always a new object with its own figures.
 */
#include "image/image_snapshot.h"

#include <algorithm>
#include <utility>

#include "image/image_checksum.h"
#include "image/sha256.h"

namespace brevant {

ImageSnapshot::ImageSnapshot() : ImageSnapshot(std::vector<std::uint8_t>{}) {}

ImageSnapshot::ImageSnapshot(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))),
      checksum_(ImageChecksum(bytes_->data(), bytes_->size())),
      sha256_(Sha256Hex(*bytes_)) {}

std::optional<ImageSnapshot> ImageSnapshot::WithBytesAt(std::uint32_t offset,
                                                        std::span<const std::uint8_t> bytes) const {
  // Testing the offset first keeps the subtraction from wrapping: with 16 bytes and offset 12, at
  // most 4 fit.
  if (offset > bytes_->size() || bytes.size() > bytes_->size() - offset) return std::nullopt;
  std::vector<std::uint8_t> copy = *bytes_;
  std::copy(bytes.begin(), bytes.end(), copy.begin() + offset);
  return ImageSnapshot(std::move(copy));
}

}  // namespace brevant
