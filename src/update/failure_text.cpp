#include "update/failure_text.h"

#include <cstdio>

#include "image/firmware_image.h"
#include "image/hex_record.h"
#include "image/image_info.h"
#include "platform/serial_device.h"
#include "platform/system_error.h"

namespace brevant {

std::string PortFailureText(const ev::PortOpenFailed& f) {
  std::string t = "cannot open port " + f.name + ": ";
  const std::string why = " (" + f.systemText + ")";
  switch (f.problem) {
    case platform::OpenErrorKind::kNotFound:
      return t + "no such port" + why + "; 'brevant-cli list' shows the ports";
    case platform::OpenErrorKind::kPermission:
      // The hint is joined on with no separator, so it has to bring its own.
      return t + "permission denied" + why +
             platform::PortPermissionHint(platform::SerialDevicePath(f.name));
    case platform::OpenErrorKind::kBusy:
      // A reason, when there is one, takes the place of the system's text, since it says more
      // about who holds the port; the two are not shown together.
      return t + "the port is busy" + (f.reason.empty() ? why : " (" + f.reason + ")") +
             "; another program (or another brevant-cli) has it open";
    case platform::OpenErrorKind::kNotSerial:
      if (!f.reason.empty()) return t + f.reason;
      return t + "not a serial port" + why;
    default:
      return t + (f.reason.empty() ? f.systemText : f.reason);
  }
}

std::string FilePlaceText(const FilePlace& place) {
  return (place.segment ? "segment " : "line ") + std::to_string(place.number);
}

std::string AddressText(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
  return text;
}

std::string OutsideApromText(const std::string& file, const ImagePlacement& p) {
  const std::uint64_t last = std::uint64_t{p.base} + FirmwareImage::APROM_SIZE - 1;
  const std::string where =
      p.place.number == 0 && !p.place.segment ? "the file" : FilePlaceText(p.place);
  return "cannot use " + file + ": " + where + " puts data at " + AddressText(p.outside) +
         ", outside the device's APROM (" + AddressText(p.base) + " to " + AddressText(last) +
         " with --base " + AddressText(p.base) + ")";
}

std::string ImageFailureText(const std::string& file, const ImageError& e) {
  const std::string t = "cannot load " + file + ": ";
  const std::string line = "line " + std::to_string(e.line) + ": ";
  switch (e.problem) {
    case ImageProblem::kNotFound:
      return t + (e.systemError != 0 ? platform::SystemErrorText(e.systemError) : "no such file");
    case ImageProblem::kNotAFile:
      return t +
             (e.systemError != 0 ? platform::SystemErrorText(e.systemError) : "not a regular file");
    case ImageProblem::kUnreadable:
      return t + platform::SystemErrorText(e.systemError);
    case ImageProblem::kTooBig:
      // The HEX file itself, refused before a line was read: its limit is
      // the loader's for HEX files, not the image buffer's.
      if (!e.detail.empty()) {
        const char* what = e.detail == "elf file"    ? "the ELF file"
                           : e.detail == "srec file" ? "the S-record file"
                                                     : "the HEX file";
        return t + what + " is " + std::to_string(e.size) + " bytes, more than the " +
               std::to_string(e.limit) + " bytes any image's " + (what + 4) + " needs";
      }
      return t + "the image is " + std::to_string(e.size) + " bytes, more than the " +
             std::to_string(e.limit) + " bytes an image may have";
    case ImageProblem::kHexSyntax:
      return t + line + e.detail;
    case ImageProblem::kHexChecksum:
      return t + line + "the record's checksum is wrong";
    case ImageProblem::kHexOutOfRange:
      return t + FilePlaceText(e.place) + ": its data at " + AddressText(e.address) +
             " lie more than " + std::to_string(IMAGE_BUFFER_SIZE) +
             " bytes above the file's lowest address " + AddressText(e.lowest);
    case ImageProblem::kHexNoEnd:
      return t + "no end-of-file record (:00000001FF)";
    case ImageProblem::kConflict:
      return t + FilePlaceText(e.place) + " gives " + AddressText(e.address) +
             " another byte than " + FilePlaceText(e.otherPlace) + " gave it";
    case ImageProblem::kSrecSyntax:
      return t + line + e.detail;
    case ImageProblem::kSrecChecksum:
      return t + line + "the record's checksum is wrong";
    case ImageProblem::kSrecCount:
      return t + line + "the record counts " + std::to_string(e.size) +
             " data records, but the file has " + std::to_string(e.limit) + " before it";
    case ImageProblem::kSrecNoEnd:
      return t + "no S7, S8 or S9 record ends the data";
    case ImageProblem::kElfMalformed:
      return t + (e.place.segment ? FilePlaceText(e.place) + ": " : std::string()) + e.detail;
    default:
      return t + "unknown reason";
  }
}

// Separate from kTooBig above: LoadCheckedImage uses it after the loader has accepted the file,
// when the image is still larger than APROM_SIZE.
std::string TooBigForDeviceText(const std::string& file, std::uint32_t size) {
  return "cannot use " + file + ": the image is " + std::to_string(size) +
         " bytes, more than the " + std::to_string(FirmwareImage::APROM_SIZE) +
         " bytes of the device's APROM";
}

std::string ChecksumText(std::uint16_t checksum) {
  // "0x", four digits and the closing null take 7 of the 8 bytes, as 16 bits never need a fifth
  // digit. Small values are padded: 10 gives "0x000A".
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(checksum));
  return text;
}

}  // namespace brevant
