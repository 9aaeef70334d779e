#pragma once
// The command line's words for why a port or an image cannot be used: the
// cause as the system or the loader gave it, and what to do about it.

#include <string>

#include "image/image_error.h"
#include "protocol/update_events.h"

namespace brevant::cli {

// "cannot open port /dev/ttyUSB0: permission denied (...); add yourself to ..."
std::string PortFailureText(const ev::PortOpenFailed& failure);

// "cannot load fw.hex: line 12: record checksum is wrong"
std::string ImageFailureText(const std::string& file, const ImageError& error);

}  // namespace brevant::cli
