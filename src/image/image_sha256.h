#pragma once
// The SHA-256 fingerprint of an image, as the command line prints and logs
// it ("file_sha256"): of the image's bytes as sent, which for a raw file are
// the file's own bytes (what sha256sum prints for it). Pure: no I/O.

#include <cstdint>
#include <span>
#include <string>

namespace brevant {

// SHA-256 (FIPS 180-4) of `bytes` as 64 lower-case hex digits.
std::string ImageSha256(std::span<const std::uint8_t> bytes);

}  // namespace brevant
