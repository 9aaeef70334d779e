#pragma once
// UTF-8 read one sequence at a time, for code that must tell valid text
// from bytes that only look like it (a terminal, JSON, a database column).

#include <cstddef>
#include <string_view>

namespace brevant {

// The length of the valid UTF-8 sequence starting at text[at] (1 to 4; an
// ASCII byte, NUL included, is 1), or 0 when the byte there starts none
// (stray continuation, overlong form, surrogate, past U+10FFFF, cut short).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at);

}  // namespace brevant
