#include "platform/system_error.h"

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

}  // namespace brevant::platform
