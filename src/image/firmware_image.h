#pragma once
// The firmware image: one fixed 128 KiB buffer, the record describing its
// content, and the device's APROM limits it is measured against.
//
// A load fills the buffer from a raw binary file (byte for byte from offset
// 0, the rest cleared to 0x00) or from a file that gives its data addresses:
// Intel HEX, Motorola S-records, an ELF program (the whole buffer cleared,
// then each byte at its address minus the lowest data address). Two records
// or segments that give one address different bytes are refused; the same
// bytes twice are not. Each load also places the image in the board's APROM
// (Placement(), against the base set by SetApromBase) and PlacedBytes() gives
// what the board gets. There is one image at a time; a failed load may leave
// the buffer partly overwritten.
//
// Intel HEX as Intel defines it: a type 02 (segment) address wraps within
// its 64 KiB segment, so a record whose data cross offset 0xFFFF continues at
// the segment's start; a type 04 (linear) address does not; a data record
// with no bytes moves neither the start nor the size.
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
#include <vector>

#include "image/image_error.h"
#include "image/image_info.h"
#include "image/image_piece.h"
#include "image/image_placement.h"

namespace brevant {

// Told each reason a load fails, at the moment it is found (a HEX file may
// meet more than one). The front ends word and show them.
using ImageErrorReporter = std::function<void(const ImageError& error)>;

// What the size and checksum fields show of the loaded image.
struct ImageMeasurement {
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
  // success. `info.size` and `info.checksum` are set to 0 first. The reader
  // follows the path's name (ImageKindOfPath).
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

  // The address of APROM's first byte in the files' terms, for the
  // placement of every later load (0 unless set).
  void SetApromBase(std::uint32_t base) { apromBase_ = base; }
  // Where the image of the last load goes on the board.
  const ImagePlacement& Placement() const { return placement_; }
  // The bytes the board gets from APROM's first: 0x00 up to the image's
  // lowest address, then the image. Empty unless the last load into Info()
  // succeeded with bytes that all lie in APROM.
  std::vector<std::uint8_t> PlacedBytes() const;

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
  ImageMeasurement MeasureImage(const ImageInfo& measured);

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
  // Reads the S-record or ELF file at `path` with its reader and lays its
  // pieces out.
  bool LoadPieces(const std::filesystem::path& path, std::int32_t kind, ImageInfo& info);
  // Clears the buffer and what the last load wrote and placed.
  void BeginLayout();
  // Writes `bytes` at `address` (the buffer's first byte being at
  // `lowest`), from `place` in the file: false with the reason reported
  // when another place gave one of them another value. Notes the first
  // byte outside APROM.
  bool Put(std::uint32_t address, std::uint32_t lowest, const std::uint8_t* bytes,
           std::uint32_t count, FilePlace place);
  void ReportError(ImageError error);

  std::array<std::uint8_t, IMAGE_BUFFER_SIZE> buffer_{};
  // For each buffer byte the place that wrote it last (its number + 1; 0:
  // none), to find two that disagree. Made at the first load that needs it.
  std::vector<std::uint32_t> owner_;
  std::uint32_t apromBase_ = 0;
  ImagePlacement placement_;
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
