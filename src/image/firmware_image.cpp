#include "image/firmware_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "image/hex_record.h"
#include "image/image_checksum.h"
#include "image/image_kind.h"
#include "image/text_lines.h"

namespace brevant {

FirmwareImage::FirmwareImage(ImageErrorReporter reportError)
    : reportError_(std::move(reportError)) {}

namespace {

ImageError Problem(ImageProblem problem, std::uint32_t line = 0) {
  ImageError e;
  e.problem = problem;
  e.line = line;
  return e;
}

ImageError TooBig(std::uint64_t size) {
  ImageError e = Problem(ImageProblem::kTooBig);
  e.size = size;
  e.limit = IMAGE_BUFFER_SIZE;
  return e;
}

// Why a path cannot be read as an image, from the system's own answer:
// missing, not to be looked at (a folder the user may not enter), a
// directory, or another thing that is not a regular file.
ImageError PathProblem(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  ImageError e;
  if (st.type() == std::filesystem::file_type::not_found) {
    e = Problem(ImageProblem::kNotFound);
  } else if (ec) {
    e = Problem(ImageProblem::kUnreadable);
  } else {
    e = Problem(ImageProblem::kNotAFile);
    if (std::filesystem::is_directory(st)) ec = std::make_error_code(std::errc::is_a_directory);
  }
  e.systemError = static_cast<std::uint32_t>(ec.value());
  return e;
}

ImageError Unreadable(int systemError) {
  ImageError e = Problem(ImageProblem::kUnreadable);
  e.systemError = static_cast<std::uint32_t>(systemError);
  return e;
}

ImageError HexSyntax(std::uint32_t line, HexLine what) {
  ImageError e = Problem(ImageProblem::kHexSyntax, line);
  e.detail = what == HexLine::kNoColon ? "does not start with ':'"
                                       : "ends before the fields of its record";
  return e;
}

// A whole-record fault of `line`, or nothing.
std::optional<ImageError> RecordFault(std::uint32_t line, HexRecordCheck check,
                                      std::uint32_t type) {
  ImageError e = Problem(ImageProblem::kHexSyntax, line);
  switch (check) {
    case HexRecordCheck::kOk:
      return std::nullopt;
    case HexRecordCheck::kChecksum:
      return Problem(ImageProblem::kHexChecksum, line);
    case HexRecordCheck::kTooShort:
      e.detail = "ends before the fields of its record";
      break;
    case HexRecordCheck::kTrailing:
      e.detail = "has characters after the record's checksum";
      break;
    case HexRecordCheck::kUnknownType: {
      char text[64];
      std::snprintf(text, sizeof text, "has record type %02X, which no HEX file uses (00 to 05)",
                    static_cast<unsigned>(type));
      e.detail = text;
      break;
    }
  }
  return e;
}

// The record the line just read holds, without the blanks after its
// checksum. A cut line keeps all it kept: what followed may be anything, so it
// stays a line with characters after its checksum.
std::string_view RecordText(const TextLines& lines, const std::string& line) {
  return lines.LastLineCut() ? std::string_view(line) : WithoutTrailingBlanks(line);
}

}  // namespace

void FirmwareImage::ReportError(ImageError error) {
  lastError_ = std::move(error);
  if (reportError_) reportError_(lastError_);
}

bool FirmwareImage::LoadFirmwareImage(const std::filesystem::path& path, ImageInfo& info) {
  const bool ok = Load(path, info);
  lastLoadFailed_ = !ok;
  return ok;
}

bool FirmwareImage::Load(const std::filesystem::path& path, ImageInfo& info) {
  info.size = 0;
  info.checksum = 0;
  lastError_ = ImageError{};

  if (readAsRaw_ || !IsIntelHexPath(path)) return LoadRaw(path, info);

  const bool read = ReadIntelHex(path, info);
  if (info.size > IMAGE_BUFFER_SIZE) {
    ReportError(TooBig(info.size));
    return false;
  }
  if (!read) return false;
  info.checksum = ImageChecksum(buffer_.data(), info.size);
  return true;
}

bool FirmwareImage::LoadRaw(const std::filesystem::path& path, ImageInfo& info) {
  // Directories, devices and pipes are not images (and opening a pipe
  // would wait for a writer).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    ReportError(PathProblem(path));
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    ReportError(Unreadable(errno));
    return false;
  }
  const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
  if (ec) {
    ReportError(Unreadable(ec.value()));
    return false;
  }

  info.kind = kImageRaw;
  info.startAddress = 0;
  info.size = static_cast<std::uint32_t>(std::min<std::uintmax_t>(fileSize, 0xFFFFFFFFu));
  if (fileSize > IMAGE_BUFFER_SIZE) {
    ReportError(TooBig(fileSize));
    return false;
  }

  file.read(reinterpret_cast<char*>(buffer_.data()), IMAGE_BUFFER_SIZE);
  const auto got = static_cast<std::size_t>(file.gcount());
  // Nothing of an earlier image may follow this one into the padding of the
  // last block sent to the device.
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(got), buffer_.end(), std::uint8_t{0});
  if (file.bad() || got != fileSize) {
    ReportError(Unreadable(EIO));
    return false;
  }

  info.checksum = ImageChecksum(buffer_.data(), info.size);
  return true;
}

bool FirmwareImage::ReadIntelHex(const std::filesystem::path& path, ImageInfo& info) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    ReportError(PathProblem(path));
    return false;
  }
  // Refused at once, before a single line is read: no image needs more.
  if (const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
      !ec && fileSize > kHexFileLimit) {
    ImageError e = TooBig(fileSize);
    e.limit = static_cast<std::uint32_t>(kHexFileLimit);
    e.detail = "hex file";
    ReportError(e);
    return false;
  }
  TextLines lines(path);
  if (!lines.IsOpen()) {
    ReportError(Unreadable(errno));
    return false;
  }
  std::uint32_t lineNo = 0;

  std::string line;
  HexRecord record;

  // First pass: the address range, up to the end record.
  std::uint32_t base = 0;
  bool seenData = false;
  bool seenEnd = false;
  std::uint32_t lowest = 0;
  // One past the last byte of any data record: a record that starts below
  // another may still end above it.
  std::uint64_t end = 0;
  while (!seenEnd && lines.Next(line)) {
    ++lineNo;
    const std::string_view text = RecordText(lines, line);
    if (const HexLine h = ReadHexRecordHeader(text, record); h != HexLine::kRecord) {
      ReportError(HexSyntax(lineNo, h));
      return false;
    }
    // Every record whole, whatever its type: a wrong digit in an address
    // record would move the data elsewhere. A data record's checksum is
    // checked as its bytes are loaded, below, once the size is known (what
    // the window shows after a checksum error).
    HexRecordCheck check = CheckHexRecord(text, record);
    if (check == HexRecordCheck::kChecksum && record.type == kHexData) check = HexRecordCheck::kOk;
    if (auto fault = RecordFault(lineNo, check, record.type)) {
      ReportError(std::move(*fault));
      return false;
    }
    switch (record.type) {
      case kHexData: {
        const std::uint32_t address = record.address + base;
        const std::uint64_t recordEnd = std::uint64_t{address} + record.count;
        if (!seenData) {
          seenData = true;
          lowest = address;
          end = recordEnd;
        } else {
          lowest = std::min(lowest, address);
          end = std::max(end, recordEnd);
        }
        break;
      }
      case kHexEndOfFile:
        seenEnd = true;
        break;
      case kHexExtSegment:
      case kHexExtLinear:
        base = HexAddressBase(record.type, HexExtendedValue(text));
        break;
      default:
        break;
    }
  }
  info.kind = kImageHex;
  info.startAddress = lowest;
  info.size =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(seenData ? end - lowest : 0, 0xFFFFFFFFu));
  if (!seenEnd) {
    ReportError(Problem(ImageProblem::kHexNoEnd));
    return false;
  }

  // Second pass: fill the buffer and check each data record.
  buffer_.fill(0);
  base = 0;
  if (!lines.Rewind()) {
    ReportError(Unreadable(EIO));
    return false;
  }
  lineNo = 0;
  while (lines.Next(line)) {
    ++lineNo;
    const std::string_view text = RecordText(lines, line);
    if (const HexLine h = ReadHexRecordHeader(text, record); h != HexLine::kRecord) {
      ReportError(HexSyntax(lineNo, h));
      return false;
    }
    switch (record.type) {
      case kHexData: {
        std::uint8_t sum = static_cast<std::uint8_t>(record.count + (record.address >> 8) +
                                                     (record.address & 0xFF));
        const std::uint32_t offset = record.address + base - lowest;
        if (offset >= IMAGE_BUFFER_SIZE ||
            std::uint64_t{offset} + record.count > IMAGE_BUFFER_SIZE) {
          ReportError(Problem(ImageProblem::kHexOutOfRange, lineNo));
          return false;
        }
        for (std::uint32_t i = 0; i < record.count; ++i) {
          const std::uint8_t byte = HexDataByte(text, i);
          buffer_[offset + i] = byte;
          sum = static_cast<std::uint8_t>(sum + byte);
        }
        if (static_cast<std::uint8_t>(0u - sum) != HexRecordChecksum(text, record.count)) {
          ReportError(Problem(ImageProblem::kHexChecksum, lineNo));
          return false;
        }
        break;
      }
      case kHexEndOfFile:
        return true;
      case kHexExtSegment:
      case kHexExtLinear:
        base = HexAddressBase(record.type, HexExtendedValue(text));
        break;
      default:
        break;
    }
  }
  // Only reached when the second pass ran out of lines before the end record.
  ReportError(Problem(ImageProblem::kHexNoEnd));
  return false;
}

ImageFigures FirmwareImage::MeasureImage(const ImageInfo& measured) {
  const bool tooBig = measured.size > UsableApromSpace();
  imageTooBig_.store(tooBig);
  return {measured.size, measured.checksum, tooBig};
}

}  // namespace brevant
