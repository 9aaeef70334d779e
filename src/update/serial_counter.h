#pragma once
// --serial-file PATH: a text file holding the next serial number. Taking a
// number reads it and writes the one after it under an exclusive lock on the
// file, so that several brevant-cli processes on one machine (or on a shared
// folder whose server honours locks) never hand out the same number. A
// missing or empty file starts at 1. The file is rewritten in place under
// the lock and flushed to disk before the number is handed out: a number is
// never handed out twice, even across a power cut (at worst one is skipped).

#include <cstdint>
#include <optional>
#include <string>

namespace brevant {

struct SerialTake {
  std::optional<std::uint64_t> number;
  std::string error;  // why none was taken
};

SerialTake TakeSerialNumber(const std::string& path);

// The file's text, pure: the number it holds (empty text: 1), or none when
// it holds something else.
std::optional<std::uint64_t> ParseSerialFileText(const std::string& text);

}  // namespace brevant
