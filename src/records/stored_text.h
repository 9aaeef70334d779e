#pragma once
// Text as a store keeps it: a text column holds valid UTF-8 without NUL
// (PostgreSQL refuses anything else), so every byte that is not part of a
// valid UTF-8 sequence, and NUL, becomes U+FFFD. Only the execute text is
// kept byte for byte (a binary column), as the device sent it. Pure.

#include <string>
#include <string_view>

namespace brevant::records {

std::string StoredText(std::string_view text);

}  // namespace brevant::records
