/*
 * Builds the portable lock file name for a port key and moves lock ownership between PortLock
 * objects, so that a handle has one owner, which releases it on destruction.
 */
#include "platform/port_lock.h"

#include <cstdio>

namespace brevant::platform {

std::string PortLockFileName(const std::string& key) {
  constexpr std::size_t kMaxEscaped = 180;  // a file name holds 255 bytes
  std::string escaped;
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (plain) {
      escaped += ch;
    } else {
      // '%' is escaped too, so two short keys never share a name; "/dev/x" gives "%2Fdev%2Fx".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  if (escaped.size() > kMaxEscaped) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a of the whole key
    for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    // 180 + 17 characters, which makes 215 with the prefix and ".lock".
    escaped = escaped.substr(0, kMaxEscaped) + tail;
  }
  return "brevant-port-" + escaped + ".lock";
}

PortLock::PortLock(PortLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNone;
}

PortLock& PortLock::operator=(PortLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far goes first, or its handle would be lost.
    Release();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

PortLock::~PortLock() {
  Release();
}

}  // namespace brevant::platform
