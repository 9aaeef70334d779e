/*
 * Turns S-record text into address-tagged pieces, one line at a time. ReadSRecords cuts the text
 * into lines, and ReadRecord checks each one completely before its type is acted on. The first
 * fault ends the reading, and so does the first S7, S8 or S9 record. Success therefore needs an
 * end record, with each S5 or S6 count before it matching the data records read so far.
 */
#include "image/srec_reader.h"

#include <string>

namespace brevant {
namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The address field's width in bytes for each record type; 0: no such type.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

ImageError Fault(ImageProblem problem, std::uint32_t line, std::string detail = {}) {
  ImageError e;
  e.problem = problem;
  e.line = line;
  e.place = {false, line};
  e.detail = std::move(detail);
  return e;
}

std::string_view WithoutBlanks(std::string_view line) {
  const std::size_t last = line.find_last_not_of(" \t\r");
  return line.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// One object is reused for every line; `data` is refilled each time. For S5 and S6, `address`
// holds the record count instead of an address.
struct Record {
  int type = 0;
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

// Reads one line into `r`; the fault's words when it is no good record.
std::optional<ImageError> ReadRecord(std::string_view text, std::uint32_t line, Record& r) {
  if (text.empty() || text[0] != 'S') {
    return Fault(ImageProblem::kSrecSyntax, line, "does not start with 'S'");
  }
  // A missing or non-hexadecimal character gives -1, which becomes a huge unsigned value, so the
  // single `type > 9` test also refuses it and keeps the table index in range.
  const auto type = static_cast<unsigned>(text.size() < 2 ? -1 : Digit(text[1]));
  if (type > 9 || kAddressBytes[type] == 0) {
    return Fault(ImageProblem::kSrecSyntax, line,
                 "has no record type S0 to S9 but S4 after its 'S'");
  }
  r.type = static_cast<int>(type);
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (Digit(text[i]) < 0) {
      return Fault(
          ImageProblem::kSrecSyntax, line,
          "has a character that is no hexadecimal digit at column " + std::to_string(i + 1));
    }
  }
  const std::size_t width = static_cast<std::size_t>(kAddressBytes[r.type]);
  if (text.size() < 4) return Fault(ImageProblem::kSrecSyntax, line, "has no byte count");
  const std::size_t count = static_cast<std::size_t>(Digit(text[2]) * 16 + Digit(text[3]));
  // The count covers address, data and checksum. Once the length agrees with it, byteAt can reach
  // every index below `count` without leaving the line.
  if (text.size() % 2 != 0 || text.size() != 4 + 2 * count) {
    return Fault(ImageProblem::kSrecSyntax, line,
                 "holds " + std::to_string((text.size() - 4) / 2) + " bytes after its count, not " +
                     std::to_string(count));
  }
  if (count < width + 1) {
    return Fault(ImageProblem::kSrecSyntax, line,
                 "is too short for its address and checksum (count " + std::to_string(count) + ")");
  }
  // The checksum is the ones' complement of the low byte of count + address + data. For
  // S1040010AA41: 04 + 00 + 10 + AA = BE, whose complement is 41, the last byte.
  unsigned sum = static_cast<unsigned>(count);
  const auto byteAt = [&](std::size_t index) {  // the bytes after the count
    const std::size_t at = 4 + 2 * index;
    return static_cast<std::uint8_t>(Digit(text[at]) * 16 + Digit(text[at + 1]));
  };
  r.address = 0;
  for (std::size_t i = 0; i < width; ++i) {
    r.address = (r.address << 8) | byteAt(i);
    sum += byteAt(i);
  }
  r.data.clear();
  // Stops one byte early, because the last counted byte is the checksum.
  for (std::size_t i = width; i + 1 < count; ++i) {
    r.data.push_back(byteAt(i));
    sum += byteAt(i);
  }
  if (static_cast<std::uint8_t>(~sum) != byteAt(count - 1)) {
    return Fault(ImageProblem::kSrecChecksum, line);
  }
  return std::nullopt;
}

}  // namespace

ImageRead ReadSRecords(std::string_view text) {
  ImageRead read;
  std::uint32_t line = 0;
  std::uint32_t dataRecords = 0;
  Record r;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    const std::string_view row = WithoutBlanks(text.substr(at, stop - at));
    // A last line without a line feed is still read; moving to the end of the text then stops the
    // loop.
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    ++line;
    if (auto fault = ReadRecord(row, line, r)) {
      read.error = std::move(*fault);
      return read;
    }
    switch (r.type) {
      case 1:
      case 2:
      case 3:
        ++dataRecords;
        // A record without data still counts towards the S5 or S6 total but yields no piece.
        if (!r.data.empty()) read.pieces.push_back({r.address, {false, line}, r.data});
        break;
      case 5:
      case 6:
        if (r.address != dataRecords) {
          ImageError e = Fault(ImageProblem::kSrecCount, line);
          e.size = r.address;
          e.limit = dataRecords;
          read.error = e;
          return read;
        }
        break;
      case 7:
      case 8:
      case 9:
        // Lines after the end record are not looked at, and the address it carries is not passed
        // on.
        return read;
      // S0 lands here: its form and checksum were checked, but its content is dropped.
      default:
        break;
    }
  }
  // Reached when the text runs out first, as it does at once for empty text.
  read.error = Fault(ImageProblem::kSrecNoEnd, 0);
  read.error->place = {};
  return read;
}

}  // namespace brevant
