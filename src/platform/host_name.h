#pragma once
// The machine's own name, as records name a station by default.
// Backends: posix/host_name.cpp (gethostname); win32/host_name.cpp (the
// computer's DNS host name).

#include <string>

namespace brevant::platform {

// The host name, UTF-8; empty when the system gives none.
std::string HostName();

}  // namespace brevant::platform
