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
// m_bImageTooBig when it paints and the Start command reads m_nApromLimit;
// both are atomic.
//
// The object is 128 KiB: make it on the heap.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/control_surface.h"
#include "image/image_info.h"

namespace brevant {

// Shows an operator message ("File size is too big", "Check sum error!").
// The window shows a box titled "Error"; the command line prints it.
using ImageErrorReporter = std::function<void(const std::string& text)>;

class FirmwareImage {
 public:
  static constexpr std::uint32_t APROM_SIZE = 0x10000;

  explicit FirmwareImage(ImageErrorReporter reportError = {});

  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;

  // Loads the file at `path` into the buffer and fills `info`; true on
  // success. `info.size` and `info.checksum` are set to 0 first;
  // `info.lastWriteTime` is rewritten by every call. A path whose extension
  // is "hex" (any case) is read as Intel HEX, every other path as raw.
  bool LoadFirmwareImage(const std::filesystem::path& path, ImageInfo& info);

  // True after a load that failed, until the next load succeeds: the buffer
  // may then hold part of a file, and `info.size` what the failed load left.
  // Such an image is never sent, whatever its size.
  bool LastLoadFailed() const { return m_bLastLoadFailed; }

  // The Intel HEX reader used by LoadFirmwareImage: fills the buffer, and
  // `kind`, `startAddress` and `size` of `info`. True when the end record was
  // reached with every data record in range and its checksum correct.
  bool ReadIntelHex(const std::filesystem::path& path, ImageInfo& info);

  // Writes the checksum and size texts of the member `info` into the Checksum and File
  // size fields and sets or clears m_bImageTooBig.
  void ShowImageInfo(ControlSurface& surface);
  // The same for a copy of `info` taken earlier.
  void ShowImageInfo(ControlSurface& surface, const ImageInfo& shown);

  // The device's execute information has arrived: its APROM holds 64 KiB.
  void SetDeviceLimits() { m_nApromLimit.store(APROM_SIZE); }

  // APROM bytes an image may use: m_nApromLimit - m_nApromReserved, unsigned.
  std::uint32_t UsableApromSpace() const { return m_nApromLimit.load() - m_nApromReserved; }

  std::array<std::uint8_t, IMAGE_BUFFER_SIZE> buffer{};
  ImageInfo info{};

  std::atomic<std::uint32_t> m_nApromLimit{0};
  std::uint32_t m_nApromReserved = 0;
  std::atomic<bool> m_bImageTooBig{false};

 private:
  bool Load(const std::filesystem::path& path, ImageInfo& info);
  bool LoadRaw(const std::filesystem::path& path, ImageInfo& info);
  void ReportError(const std::string& text) const;

  ImageErrorReporter reportError_;
  bool m_bLastLoadFailed = false;
};

}  // namespace brevant
