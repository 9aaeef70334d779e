// Feeds arbitrary text to the S-record reader and compares what it reads
// with a small reference model written here: the same verdict and, when the
// file reads, the same pieces (address, line, bytes) in the same order. The
// first input byte chooses the text as it is or with every line that looks
// like a record given the checksum it calls for, so that whole files of
// valid records, which random bytes seldom are, get compared too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/srec_reader.h"
#include "record_text.h"

namespace {

using brevant::fuzz::Digit;

struct Piece {
  std::uint32_t address = 0;
  std::uint32_t line = 0;
  std::vector<std::uint8_t> bytes;
};

// The lines: split at '\n', blanks (space, tab, CR) at the end dropped.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

// The pieces of a well-formed file; nothing when the file must be refused.
std::optional<std::vector<Piece>> Model(std::string_view text) {
  static constexpr int kWidth[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  std::vector<Piece> pieces;
  std::uint32_t dataRecords = 0;
  std::uint32_t number = 0;
  for (const std::string_view line : Lines(text)) {
    ++number;
    if (line.size() < 4 || line[0] != 'S' || line.size() % 2 != 0) return std::nullopt;
    const int type = Digit(line[1]);
    if (type < 0 || type > 9 || kWidth[type] == 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;  // count, address, data, checksum
    for (std::size_t i = 2; i < line.size(); i += 2) {
      if (Digit(line[i]) < 0 || Digit(line[i + 1]) < 0) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(Digit(line[i]) * 16 + Digit(line[i + 1])));
    }
    const std::size_t width = static_cast<std::size_t>(kWidth[type]);
    if (bytes[0] + 1u != bytes.size() || bytes[0] < width + 1) return std::nullopt;
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    if (static_cast<std::uint8_t>(~sum) != bytes.back()) return std::nullopt;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < width; ++i) address = address << 8 | bytes[1 + i];
    if (type >= 1 && type <= 3) {
      ++dataRecords;
      if (bytes.size() > width + 2) {
        pieces.push_back({address, number, {bytes.begin() + 1 + width, bytes.end() - 1}});
      }
    } else if ((type == 5 || type == 6) && address != dataRecords) {
      return std::nullopt;
    } else if (type >= 7) {
      return pieces;
    }
  }
  return std::nullopt;  // no end record
}

std::string WithChecksumsMended(std::string text) {
  return brevant::fuzz::WithChecksumsMended(
      std::move(text),
      [](std::string_view line) {
        return line.size() >= 6 && line.size() % 2 == 0 && line[0] == 'S';
      },
      [](std::string_view line) {
        unsigned sum = 0;
        for (std::size_t i = 2; i + 3 < line.size(); i += 2) {
          sum += static_cast<unsigned>(Digit(line[i]) * 16 + Digit(line[i + 1]));
        }
        return static_cast<std::uint8_t>(~sum);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) text = WithChecksumsMended(std::move(text));
  const brevant::ImageRead read = brevant::ReadSRecords(text);
  const std::optional<std::vector<Piece>> expected = Model(text);
  if (read.error.has_value() == expected.has_value()) std::abort();
  if (!expected) return 0;
  if (read.pieces.size() != expected->size()) std::abort();
  for (std::size_t i = 0; i < read.pieces.size(); ++i) {
    const brevant::ImagePiece& got = read.pieces[i];
    const Piece& want = (*expected)[i];
    if (got.address != want.address || got.place.segment || got.place.number != want.line ||
        got.bytes != want.bytes) {
      std::abort();
    }
  }
  return 0;
}
