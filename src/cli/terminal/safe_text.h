#pragma once
// Text from outside (the device's execute text, file names) made safe for
// where it goes: a terminal, where control characters would act (a title
// change, a cleared screen), and JSON, which must be valid UTF-8. Pure.

#include <string>
#include <string_view>

namespace brevant::cli {

// `text` with every control character (C0, DEL, C1) and every byte that is
// not part of a valid UTF-8 sequence written as \xHH. Valid printable UTF-8
// stays as it is.
std::string TerminalSafe(std::string_view text);

}  // namespace brevant::cli
