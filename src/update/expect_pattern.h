#pragma once
// --expect: the device's execute text against shell-style patterns. Pure.
//
// A pattern matches the whole text: '*' any run of characters, '?' one
// character, "[abc]" / "[a-z]" one of a set ("[!a-z]" or "[^a-z]" one not in
// it), '\' takes the next character as it is. Case counts.

#include <string>
#include <string_view>
#include <vector>

namespace brevant {

bool GlobMatches(std::string_view pattern, std::string_view text);

// Whether `text` matches one of `patterns` (several --expect mean any).
bool MatchesAnyPattern(const std::vector<std::string>& patterns, std::string_view text);

// The refusal as shown: "the device reports 'X', which matches none of
// 'A', 'B'; nothing was erased and DFU mode was switched off again (it runs
// the firmware it ran before)". `dfuOffConfirmed` false says it did not
// confirm leaving DFU mode.
std::string ExpectMismatchText(std::string_view text, const std::vector<std::string>& patterns,
                               bool dfuOffConfirmed);

}  // namespace brevant
