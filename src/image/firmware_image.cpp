#include "image/firmware_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "image/elf_program.h"
#include "image/hex_record.h"
#include "image/image_checksum.h"
#include "image/image_kind.h"
#include "image/srec_reader.h"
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

// A span too large for the buffer: the piece at `address`, from `place`,
// lies more than the buffer above the lowest address.
ImageError OutOfRange(std::uint32_t address, std::uint32_t lowest, FilePlace place) {
  ImageError e = Problem(ImageProblem::kHexOutOfRange, place.segment ? 0 : place.number);
  e.address = address;
  e.lowest = lowest;
  e.place = place;
  return e;
}

// One run of a data record's bytes: `count` of them from its byte `first`,
// at `address`.
struct HexRun {
  std::uint32_t address = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The runs of a data record's bytes under the extended address `base`: none
// for a record without bytes; two when a segment (type 02) address's data
// cross offset 0xFFFF, the rest continuing at the segment's start.
int HexRuns(const HexRecord& r, std::uint32_t base, bool segmented, HexRun runs[2]) {
  if (r.count == 0) return 0;
  if (!segmented || r.address + r.count <= 0x10000) {
    runs[0] = {base + r.address, 0, r.count};
    return 1;
  }
  const std::uint32_t head = 0x10000 - r.address;
  runs[0] = {base + r.address, 0, head};
  runs[1] = {base, head, r.count - head};
  return 2;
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

  placement_ = ImagePlacement{};
  placement_.base = apromBase_;

  const std::int32_t kind = readAsRaw_ ? kImageRaw : ImageKindOfPath(path);
  if (kind == kImageRaw) return LoadRaw(path, info);
  const bool read = kind == kImageHex ? ReadIntelHex(path, info) : LoadPieces(path, kind, info);
  if (!read) return false;
  info.checksum = ImageChecksum(buffer_.data(), info.size);
  return true;
}

void FirmwareImage::BeginLayout() {
  buffer_.fill(0);
  if (owner_.empty()) owner_.resize(IMAGE_BUFFER_SIZE);
  std::fill(owner_.begin(), owner_.end(), 0u);
}

bool FirmwareImage::Put(std::uint32_t address, std::uint32_t lowest, const std::uint8_t* bytes,
                        std::uint32_t count, FilePlace place) {
  if (placement_.fits) {
    const std::uint64_t top = std::uint64_t{apromBase_} + APROM_SIZE;
    const std::uint64_t end = std::uint64_t{address} + count;
    if (address < apromBase_ || end > top) {
      placement_.fits = false;
      placement_.outside = address < apromBase_ ? address : std::max<std::uint64_t>(address, top);
      placement_.place = place;
    }
  }
  const std::uint32_t offset = address - lowest;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t& owner = owner_[offset + i];
    if (owner != 0 && buffer_[offset + i] != bytes[i]) {
      ImageError e = Problem(ImageProblem::kConflict, place.segment ? 0 : place.number);
      e.address = std::uint64_t{address} + i;
      e.place = place;
      e.otherPlace = {place.segment, owner - 1};
      ReportError(std::move(e));
      return false;
    }
    buffer_[offset + i] = bytes[i];
    owner = place.number + 1;
  }
  return true;
}

std::vector<std::uint8_t> FirmwareImage::PlacedBytes() const {
  if (lastLoadFailed_ || !placement_.fits || info_.size == 0) return {};
  const std::uint32_t size = std::min(info_.size, IMAGE_BUFFER_SIZE);
  const std::uint32_t lead = info_.kind == kImageRaw ? 0 : info_.startAddress - placement_.base;
  std::vector<std::uint8_t> bytes(lead, std::uint8_t{0});
  bytes.insert(bytes.end(), buffer_.begin(), buffer_.begin() + size);
  return bytes;
}

bool FirmwareImage::LoadPieces(const std::filesystem::path& path, std::int32_t kind,
                               ImageInfo& info) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    ReportError(PathProblem(path));
    return false;
  }
  // An ELF program carries its symbols and debugging information besides
  // the image: it may be larger than a text file of the same image.
  const std::uint64_t limit = kind == kImageElf ? 4 * kHexFileLimit : kHexFileLimit;
  const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
  if (ec) {
    ReportError(Unreadable(ec.value()));
    return false;
  }
  if (fileSize > limit) {
    ImageError e = TooBig(fileSize);
    e.limit = static_cast<std::uint32_t>(limit);
    e.detail = kind == kImageElf ? "elf file" : "srec file";
    ReportError(e);
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    ReportError(Unreadable(errno));
    return false;
  }
  std::string content(static_cast<std::size_t>(fileSize), '\0');
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (file.bad() || static_cast<std::uintmax_t>(file.gcount()) != fileSize) {
    ReportError(Unreadable(EIO));
    return false;
  }
  const ImageRead read =
      kind == kImageElf
          ? ReadElfProgram(
                std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()))
          : ReadSRecords(content);
  info.kind = kind;
  info.startAddress = 0;
  if (read.error) {
    ReportError(*read.error);
    return false;
  }
  std::uint32_t lowest = 0;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < read.pieces.size(); ++i) {
    const ImagePiece& p = read.pieces[i];
    const std::uint64_t pieceEnd = std::uint64_t{p.address} + p.bytes.size();
    lowest = i == 0 ? p.address : std::min(lowest, p.address);
    end = i == 0 ? pieceEnd : std::max(end, pieceEnd);
  }
  info.startAddress = lowest;
  info.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - lowest, 0xFFFFFFFFu));
  BeginLayout();
  for (const ImagePiece& p : read.pieces) {
    if (std::uint64_t{p.address} + p.bytes.size() > std::uint64_t{lowest} + IMAGE_BUFFER_SIZE) {
      ReportError(OutOfRange(p.address, lowest, p.place));
      return false;
    }
    if (!Put(p.address, lowest, p.bytes.data(), static_cast<std::uint32_t>(p.bytes.size()),
             p.place)) {
      return false;
    }
  }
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
  if (fileSize > APROM_SIZE) {
    placement_.fits = false;
    placement_.outside = std::uint64_t{apromBase_} + APROM_SIZE;
  }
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
  bool segmented = false;  // the last extended address was a segment's (type 02)
  HexRun runs[2];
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
        const int n = HexRuns(record, base, segmented, runs);
        for (int r = 0; r < n; ++r) {
          const std::uint64_t runEnd = std::uint64_t{runs[r].address} + runs[r].count;
          if (!seenData) {
            seenData = true;
            lowest = runs[r].address;
            end = runEnd;
          } else {
            lowest = std::min(lowest, runs[r].address);
            end = std::max(end, runEnd);
          }
        }
        break;
      }
      case kHexEndOfFile:
        seenEnd = true;
        break;
      case kHexExtSegment:
      case kHexExtLinear:
        base = HexAddressBase(record.type, HexExtendedValue(text));
        segmented = record.type == kHexExtSegment;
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
  BeginLayout();
  base = 0;
  segmented = false;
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
        const int n = HexRuns(record, base, segmented, runs);
        for (int r = 0; r < n; ++r) {
          if (std::uint64_t{runs[r].address} + runs[r].count >
              std::uint64_t{lowest} + IMAGE_BUFFER_SIZE) {
            ReportError(OutOfRange(base + record.address, lowest, {false, lineNo}));
            return false;
          }
        }
        std::uint8_t bytes[256];
        for (std::uint32_t i = 0; i < record.count; ++i) {
          bytes[i] = HexDataByte(text, i);
          sum = static_cast<std::uint8_t>(sum + bytes[i]);
        }
        if (static_cast<std::uint8_t>(0u - sum) != HexRecordChecksum(text, record.count)) {
          ReportError(Problem(ImageProblem::kHexChecksum, lineNo));
          return false;
        }
        for (int r = 0; r < n; ++r) {
          if (!Put(runs[r].address, lowest, bytes + runs[r].first, runs[r].count,
                   {false, lineNo})) {
            return false;
          }
        }
        break;
      }
      case kHexEndOfFile:
        return true;
      case kHexExtSegment:
      case kHexExtLinear:
        base = HexAddressBase(record.type, HexExtendedValue(text));
        segmented = record.type == kHexExtSegment;
        break;
      default:
        break;
    }
  }
  // Only reached when the second pass ran out of lines before the end record.
  ReportError(Problem(ImageProblem::kHexNoEnd));
  return false;
}

ImageMeasurement FirmwareImage::MeasureImage(const ImageInfo& measured) {
  const bool tooBig = measured.size > UsableApromSpace();
  imageTooBig_.store(tooBig);
  return {measured.size, measured.checksum, tooBig};
}

}  // namespace brevant
