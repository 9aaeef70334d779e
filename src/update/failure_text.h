#pragma once
// The command line's words for why a port or an image cannot be used: the
// cause as the system or the loader gave it, and what to do about it.

#include <cstdint>
#include <string>

#include "image/image_error.h"
#include "image/image_placement.h"
#include "update/update_events.h"

namespace brevant {

// "cannot open port /dev/ttyUSB0: permission denied (...); add yourself to ..."
std::string PortFailureText(const ev::PortOpenFailed& failure);

// "cannot load fw.hex: line 12: record checksum is wrong"
std::string ImageFailureText(const std::string& file, const ImageError& error);

// "cannot use fw.bin: the image is 65537 bytes, more than the 65536 bytes of
// the device's APROM"
std::string TooBigForDeviceText(const std::string& file, std::uint32_t size);

// "cannot use fw.hex: line 12 puts data at 0x00010000, outside the device's
// APROM (0x00000000 to 0x0000FFFF with --base 0x00000000)"
std::string OutsideApromText(const std::string& file, const ImagePlacement& placement);

// "line 12", "segment 1": where a piece of data stands in its file.
std::string FilePlaceText(const FilePlace& place);

// An address as everything shows it: "0x00001C00".
std::string AddressText(std::uint64_t address);

// A checksum as everything shows and records it: "0xE800".
std::string ChecksumText(std::uint16_t checksum);

}  // namespace brevant
