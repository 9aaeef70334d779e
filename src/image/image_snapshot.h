#pragma once
// An image snapshot: the bytes a board gets, fixed once they were checked.
// Nothing can change a snapshot after it was taken: a board's serial number
// goes into a new snapshot (WithBytesAt), and the transfer sends the
// snapshot it was started with, however often the file on disk or the
// loader's buffer changes meanwhile. Copies share the bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brevant {

class ImageSnapshot {
 public:
  // An empty image.
  ImageSnapshot();
  explicit ImageSnapshot(std::vector<std::uint8_t> bytes);

  std::span<const std::uint8_t> Bytes() const { return *bytes_; }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_->size()); }
  bool Empty() const { return bytes_->empty(); }
  // The image's 16-bit checksum, as the window and the log show it.
  std::uint16_t Checksum() const { return checksum_; }
  // The SHA-256 of the bytes, as 64 lowercase hex digits.
  const std::string& Sha256() const { return sha256_; }

  // A new snapshot with `bytes` written at `offset`; nothing when they do
  // not lie inside the image.
  std::optional<ImageSnapshot> WithBytesAt(std::uint32_t offset,
                                           std::span<const std::uint8_t> bytes) const;

  friend bool operator==(const ImageSnapshot& a, const ImageSnapshot& b) {
    return *a.bytes_ == *b.bytes_;
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::uint16_t checksum_ = 0;
  std::string sha256_;
};

}  // namespace brevant
