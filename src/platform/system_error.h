#pragma once

#include <cstdint>
#include <string>

namespace brevant::platform {

// The system's message text for an error code (no trailing line end).
std::string SystemErrorText(std::uint32_t code);

}  // namespace brevant::platform
