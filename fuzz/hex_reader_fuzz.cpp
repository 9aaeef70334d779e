// Feeds arbitrary text to the Intel HEX reader through a file, as the loader
// sees it, and compares what it loads with a small reference model written
// here. The model reads only strictly formed records (every character after
// ':' a hexadecimal digit); for those it decides, and the reader must agree:
// the same verdict and, when the file loads, the same start address, size
// and buffer contents. Lines the model cannot decide (other characters in a
// field, which the reader reads leniently) are checked for the reader's own
// consistency only. The reader must never read past a line or write outside
// the image buffer. The model reads Intel HEX as Intel defines it: segment
// addresses wrap within their segment, records without bytes have no place,
// and two records that give one address different bytes are refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/firmware_image.h"
#include "image/image_checksum.h"
#include "record_text.h"

namespace {

using brevant::fuzz::Digit;

const std::filesystem::path& InputPath() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("brevant-hex-fuzz-" + std::to_string(::getpid()) + ".hex");
  static const bool cleanUp = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove(InputPath(), ec);
    });
    return true;
  }();
  (void)cleanUp;
  return path;
}

// --- the reference model ---

struct Expected {
  bool loads = false;
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  std::vector<std::uint8_t> buffer;  // IMAGE_BUFFER_SIZE bytes when it loads
};

// The file's lines: split at '\n', one '\r' before it dropped, no empty line
// after a final '\n'.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// Spaces, tabs and CRs may follow a record's checksum.
std::string_view WithoutBlanksAtTheEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

struct Record {
  std::uint32_t count = 0, address = 0, type = 0;
  std::vector<std::uint8_t> bytes;  // every byte of the line after ':'
};

enum class Verdict { kRecord, kBad, kUndecided };

Verdict ReadRecord(std::string_view line, Record& r) {
  if (line.empty() || line[0] != ':') return Verdict::kBad;
  if (line.size() > 1024) return Verdict::kUndecided;  // the reader keeps 1024 characters
  line = WithoutBlanksAtTheEnd(line);
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (Digit(line[i]) < 0) return Verdict::kUndecided;
  }
  if (line.size() < 11 || line.size() % 2 == 0) return Verdict::kBad;
  r.bytes.clear();
  for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
    r.bytes.push_back(static_cast<std::uint8_t>(Digit(line[i]) * 16 + Digit(line[i + 1])));
  }
  r.count = r.bytes[0];
  r.address = r.bytes[1] * 256u + r.bytes[2];
  r.type = r.bytes[3];
  if (line.size() != 11 + 2 * r.count) return Verdict::kBad;  // short, or characters after
  if (r.type > 5) return Verdict::kBad;
  if ((r.type == 2 || r.type == 4) && r.count == 0) return Verdict::kBad;
  std::uint8_t sum = 0;
  for (const std::uint8_t b : r.bytes) sum = static_cast<std::uint8_t>(sum + b);
  if (sum != 0) return Verdict::kBad;
  return Verdict::kRecord;
}

// The address base an extended record sets: its value is the four
// characters after the type (with a one-byte record, its checksum's too).
std::uint32_t Base(const Record& r) {
  const std::uint32_t value = r.bytes[4] * 256u + r.bytes[5];
  return r.type == 2 ? value * 16u : value * 65536u;
}

std::optional<Expected> Model(std::string_view text) {
  const std::vector<std::string_view> lines = Lines(text);
  std::vector<Record> records;
  bool ended = false;
  for (const std::string_view line : lines) {
    Record r;
    switch (ReadRecord(line, r)) {
      case Verdict::kUndecided:
        return std::nullopt;
      case Verdict::kBad:
        return Expected{};
      case Verdict::kRecord:
        break;
    }
    if (r.type == 1) {
      ended = true;
      break;
    }
    records.push_back(std::move(r));
  }
  if (!ended) return Expected{};
  // The address of byte `i` of data record `r`: a segment (type 02) address
  // wraps within its 64 KiB segment, a linear (type 04) one does not.
  const auto address = [](const Record& r, std::uint32_t i, std::uint32_t base, bool segmented) {
    return segmented ? base + ((r.address + i) & 0xFFFF) : base + r.address + i;
  };
  // The span from the lowest to one past the highest data byte; records
  // without bytes have none.
  std::uint32_t base = 0;
  bool segmented = false;
  std::optional<std::uint32_t> lowest;
  std::uint64_t end = 0;
  for (const Record& r : records) {
    if (r.type == 2 || r.type == 4) {
      base = Base(r);
      segmented = r.type == 2;
    }
    if (r.type != 0) continue;
    for (std::uint32_t i = 0; i < r.count; ++i) {
      const std::uint32_t at = address(r, i, base, segmented);
      lowest = lowest ? std::min(*lowest, at) : at;
      end = std::max<std::uint64_t>(end, std::uint64_t{at} + 1);
    }
  }
  Expected e;
  e.start = lowest.value_or(0);
  const std::uint64_t size = lowest ? end - *lowest : 0;
  if (size > brevant::IMAGE_BUFFER_SIZE) return Expected{};
  e.size = static_cast<std::uint32_t>(size);
  e.buffer.assign(brevant::IMAGE_BUFFER_SIZE, 0);
  std::vector<bool> written(brevant::IMAGE_BUFFER_SIZE, false);
  base = 0;
  segmented = false;
  for (const Record& r : records) {
    if (r.type == 2 || r.type == 4) {
      base = Base(r);
      segmented = r.type == 2;
    }
    if (r.type != 0) continue;
    for (std::uint32_t i = 0; i < r.count; ++i) {
      const std::uint32_t offset = address(r, i, base, segmented) - e.start;
      // Two records that give one address different bytes: refused.
      if (written[offset] && e.buffer[offset] != r.bytes[4 + i]) return Expected{};
      e.buffer[offset] = r.bytes[4 + i];
      written[offset] = true;
    }
  }
  e.loads = true;
  return e;
}

// Gives every line that looks like a record the checksum it calls for, so
// that whole files of valid records, which random bytes seldom are, get
// compared too.
std::string WithChecksumsMended(std::string text) {
  return brevant::fuzz::WithChecksumsMended(
      std::move(text),
      [](std::string_view line) {
        return line.size() >= 11 && line.size() % 2 == 1 && line[0] == ':';
      },
      [](std::string_view line) {
        std::uint8_t sum = 0;
        for (std::size_t i = 1; i + 3 < line.size(); i += 2) {
          sum = static_cast<std::uint8_t>(sum + Digit(line[i]) * 16 + Digit(line[i + 1]));
        }
        return static_cast<std::uint8_t>(0u - sum);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto image = std::make_unique<brevant::FirmwareImage>([](const brevant::ImageError&) {});
  if (size == 0) return 0;
  // The first byte chooses: the text as it is, or with its checksums mended.
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) text = WithChecksumsMended(std::move(text));
  {
    std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  brevant::ImageInfo info;
  const bool ok = image->LoadFirmwareImage(InputPath(), info);
  if (ok) {
    if (info.kind != brevant::kImageHex || info.size > brevant::IMAGE_BUFFER_SIZE ||
        info.checksum != brevant::ImageChecksum(image->Buffer().data(), info.size)) {
      std::abort();
    }
  } else if (info.checksum != 0) {
    std::abort();
  }
  const std::optional<Expected> expected = Model(text);
  if (!expected) return 0;
  if (ok != expected->loads) std::abort();
  if (ok &&
      (info.startAddress != expected->start || info.size != expected->size ||
       !std::equal(expected->buffer.begin(), expected->buffer.end(), image->Buffer().begin()))) {
    std::abort();
  }
  return 0;
}
