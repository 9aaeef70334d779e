/*
 * Builds the one-line messages for a port that cannot be opened and for an image that cannot be
 * loaded or does not fit the device. Each function starts from a fixed prefix naming the port or
 * file, then picks the cause by the problem kind the failure carries. Nothing is printed here: the
 * finished text goes back to the caller.
 */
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

std::string ImageFailureText(const std::string& file, const ImageError& e) {
  const std::string t = "cannot load " + file + ": ";
  // Built for every problem, but used only where a single HEX record is at fault; a missing end
  // record, for one, has no line to point to.
  const std::string line = "line " + std::to_string(e.line) + ": ";
  switch (e.problem) {
    case ImageProblem::kNotFound:
      // A systemError of 0 means the system gave no cause, so a fixed phrase stands in.
      return t + (e.systemError != 0 ? platform::SystemErrorText(e.systemError) : "no such file");
    case ImageProblem::kNotAFile:
      return t +
             (e.systemError != 0 ? platform::SystemErrorText(e.systemError) : "not a regular file");
    case ImageProblem::kUnreadable:
      return t + platform::SystemErrorText(e.systemError);
    case ImageProblem::kTooBig:
      // The HEX file itself, refused before a line was read: its limit is
      // the loader's for HEX files, not the image buffer's.
      if (std::uint64_t{e.limit} == kHexFileLimit) {
        return t + "the HEX file is " + std::to_string(e.size) + " bytes, more than the " +
               std::to_string(e.limit) + " bytes any image's HEX file needs";
      }
      // Any other limit counts the bytes of the image itself, not of the HEX text that describes
      // it.
      return t + "the image is " + std::to_string(e.size) + " bytes, more than the " +
             std::to_string(e.limit) + " bytes an image may have";
    case ImageProblem::kHexSyntax:
      return t + line + e.detail;
    case ImageProblem::kHexChecksum:
      return t + line + "the record's checksum is wrong";
    case ImageProblem::kHexOutOfRange:
      return t + line + "the record's data lies more than " + std::to_string(IMAGE_BUFFER_SIZE) +
             " bytes above the lowest address";
    case ImageProblem::kHexNoEnd:
      return t + "no end-of-file record (:00000001FF)";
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
