#pragma once
// The firmware image: one fixed 128 KiB buffer, the record describing its
// content, and the device's APROM limits it is measured against.
//
// A load fills the buffer from a raw binary file (byte for byte from offset
// 0, the rest cleared to 0x00) or from an Intel HEX file (the whole buffer
// cleared, then each data record's bytes at their address minus the lowest
// data address). There is one image at a time; a failed load may leave the
// buffer partly overwritten.
//
// Threads: loads run on the window's thread and, after the device's execute
// information, on the protocol thread, which also reads the buffer while it
// sends. The object takes no lock of its own: its owner keeps two loads
// apart, and a load and a transfer never overlap (the Start command disables
// the Open F/W button until the transfer is over). The window's thread reads
// ImageTooBig() when it paints and the Start command reads ApromLimit();
// both are atomic.
//
// The object is 128 KiB: make it on the heap.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "image/image_error.h"
#include "image/image_info.h"

namespace brevant {

// Told each reason a load fails, at the moment it is found (a HEX file may
// meet more than one). The front ends word and show them.
using ImageErrorReporter = std::function<void(const ImageError& error)>;

// What the size and checksum fields show of the loaded image.
struct ImageFigures {
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
  bool tooBig = false;  // more than the usable APROM space
};

class FirmwareImage {
 public:
  static constexpr std::uint32_t APROM_SIZE = 0x10000;

  explicit FirmwareImage(ImageErrorReporter reportError = {});

  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;

  // Loads the file at `path` into the buffer and fills `info`; true on
  // success. `info.size` and `info.checksum` are set to 0 first. A path
  // whose extension is "hex" (any case) is read as Intel HEX, every other
  // path as raw.
  bool LoadFirmwareImage(const std::filesystem::path& path, ImageInfo& info);
  // The same into the image's own record, Info().
  bool LoadFirmwareImage(const std::filesystem::path& path) {
    return LoadFirmwareImage(path, info_);
  }

  // The whole buffer; the image is its first Info().size bytes.
  const std::array<std::uint8_t, IMAGE_BUFFER_SIZE>& Buffer() const { return buffer_; }
  // The record of the image loaded into Info() (kind, start, size, checksum).
  const ImageInfo& Info() const { return info_; }

  // True: every later load reads the file as raw, whatever its name.
  void ReadEveryFileAsRaw(bool raw) { readAsRaw_ = raw; }

  // True after a load that failed, until the next load succeeds: the buffer
  // may then hold part of a file, and `info.size` what the failed load left.
  // Such an image is never sent, whatever its size.
  bool LastLoadFailed() const { return lastLoadFailed_; }

  // The Intel HEX reader used by LoadFirmwareImage: fills the buffer, and
  // `kind`, `startAddress` and `size` of `info`. True when the end record was
  // reached with every data record in range and its checksum correct.
  bool ReadIntelHex(const std::filesystem::path& path, ImageInfo& info);

  // Measures an image's record against the usable APROM space: the figures
  // the window shows, and ImageTooBig() set or cleared to match.
  ImageFigures MeasureImage(const ImageInfo& measured);

  // True when the last measured image is larger than the usable APROM space.
  bool ImageTooBig() const { return imageTooBig_.load(); }

  // The last reason reported since the last load began (kNone after a
  // successful load).
  const ImageError& LastError() const { return lastError_; }

  // The device's execute information has arrived: its APROM holds 64 KiB.
  void SetDeviceLimits() { apromLimit_.store(APROM_SIZE); }
  // The device's APROM size: 0 until its execute information has arrived.
  std::uint32_t ApromLimit() const { return apromLimit_.load(); }

  // APROM bytes kept back from the image (0 unless set).
  std::uint32_t ApromReserved() const { return apromReserved_; }
  void SetApromReserved(std::uint32_t bytes) { apromReserved_ = bytes; }

  // APROM bytes an image may use: ApromLimit() - ApromReserved(), unsigned.
  std::uint32_t UsableApromSpace() const { return apromLimit_.load() - apromReserved_; }

 private:
  bool Load(const std::filesystem::path& path, ImageInfo& info);
  bool LoadRaw(const std::filesystem::path& path, ImageInfo& info);
  void ReportError(ImageError error);

  std::array<std::uint8_t, IMAGE_BUFFER_SIZE> buffer_{};
  ImageInfo info_{};
  ImageErrorReporter reportError_;
  ImageError lastError_;
  std::atomic<std::uint32_t> apromLimit_{0};
  std::uint32_t apromReserved_ = 0;
  std::atomic<bool> imageTooBig_{false};
  bool lastLoadFailed_ = false;
  bool readAsRaw_ = false;
};

}  // namespace brevant
