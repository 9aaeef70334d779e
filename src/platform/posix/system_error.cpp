#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace brevant::platform {
namespace {

// strerror_r comes in two flavours; both are handled.
[[maybe_unused]] const char* Pick(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* Pick(const char* result, const char*) {
  return result;
}

}  // namespace

std::string SystemErrorText(std::uint32_t code) {
  char buffer[256] = {};
  const char* text = Pick(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

OpenErrorKind ClassifyOpenError(std::uint32_t code) {
  switch (static_cast<int>(code)) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenErrorKind::kNotFound;
    case EACCES:
    case EPERM:
      return OpenErrorKind::kPermission;
    case EBUSY:
      return OpenErrorKind::kBusy;
    case ENOTTY:
      return OpenErrorKind::kNotSerial;
    default:
      return OpenErrorKind::kOther;
  }
}

std::string PortPermissionHint() {
  return "; serial ports belong to the group 'dialout': join it with "
         "'sudo usermod -aG dialout $USER' and log in again";
}

}  // namespace brevant::platform
