#pragma once
// What a system error code says: its message text, what kind of failure a
// failed open of a serial device was, and what the user can do about a port
// they may not open. Backends: posix/system_error.cpp (errno codes, the
// device file's group and mode); win32/system_error.cpp (Win32 and Winsock
// codes, FormatMessage).

#include <cstdint>
#include <string>

namespace brevant::platform {

// The system's message text for an error code (no trailing line end).
std::string SystemErrorText(std::uint32_t code);

// What a failed open of a serial device means, from the system's error code.
enum class OpenErrorKind { kNotFound, kPermission, kBusy, kNotSerial, kOther };
OpenErrorKind ClassifyOpenError(std::uint32_t code);

// What a user can do about the serial device at `devicePath` they may not
// open, as a clause starting with "; " (empty when the system has no such
// remedy). On Linux: joining the device file's group when that is a serial
// group ('dialout', 'uucp') the user is not in; otherwise the file's mode,
// owner and group, which only its owner or root can change.
std::string PortPermissionHint(const std::string& devicePath);

}  // namespace brevant::platform
