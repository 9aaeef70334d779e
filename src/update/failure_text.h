#pragma once
// The command line's words for why a port or an image cannot be used: the
// cause as the system or the loader gave it, and what to do about it.

#include <cstdint>
#include <string>

#include "image/image_error.h"
#include "update/update_events.h"

namespace brevant {

// "cannot open port /dev/ttyUSB0: permission denied (...); add yourself to ..."
std::string PortFailureText(const ev::PortOpenFailed& failure);

// "cannot load fw.hex: line 12: record checksum is wrong"
std::string ImageFailureText(const std::string& file, const ImageError& error);

// "cannot use fw.bin: the image is 65537 bytes, more than the 65536 bytes of
// the device's APROM"
std::string TooBigForDeviceText(const std::string& file, std::uint32_t size);

// A checksum as everything shows and records it: "0xE800".
std::string ChecksumText(std::uint16_t checksum);

}  // namespace brevant
