/*
 * Decides whether a device's execute text fits one of the --expect patterns, and words the refusal
 * when none does. MatchesAnyPattern tries the patterns in order through GlobMatches, which walks
 * pattern and text side by side and hands a '[' to SetMatches. The functions work on their
 * arguments alone and keep nothing between calls.
 */
#include "update/expect_pattern.h"

namespace brevant {
namespace {

// Matches the set starting at p[0] == '[' against c. Sets `end` to the
// index after the closing ']'; false when the set is not closed (then '['
// is an ordinary character).
bool SetMatches(std::string_view p, char c, std::size_t& end, bool& matched) {
  std::size_t i = 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  // `first` lets a ']' right after the '[' or the negation be a member: "[]a]" matches ']' or 'a'.
  // The loop runs on after a hit, because the caller needs `end` to step over the set.
  while (i < p.size() && (first || p[i] != ']')) {
    first = false;
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
    char hi = lo;
    // A '-' just before the closing ']' starts no range: "[a-]" holds 'a' and '-'.
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = p[i + 2];
      if (hi == '\\' && i + 3 < p.size()) {
        hi = p[i + 3];
        ++i;
      }
      i += 2;
    }
    if (lo <= c && c <= hi) hit = true;
    ++i;
  }
  if (i >= p.size()) return false;
  end = i + 1;
  matched = hit != negate;
  return true;
}

}  // namespace

bool GlobMatches(std::string_view pattern, std::string_view text) {
  // Iterative, with one backtrack point at the last '*': linear for patterns
  // without sets, and never recursive.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starT = 0;
  while (t < text.size()) {
    bool advanced = false;
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        starP = ++p;
        starT = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++t;
        advanced = true;
      } else if (pc == '[') {
        std::size_t end = 0;
        bool matched = false;
        if (SetMatches(pattern.substr(p), text[t], end, matched)) {
          if (matched) {
            p += end;
            ++t;
            advanced = true;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          advanced = true;
        }
      } else {
        char want = pc;
        std::size_t step = 1;
        // A '\' at the very end has nothing to escape and stands for itself.
        if (pc == '\\' && p + 1 < pattern.size()) {
          want = pattern[p + 1];
          step = 2;
        }
        if (want == text[t]) {
          p += step;
          ++t;
          advanced = true;
        }
      }
    }
    if (advanced) continue;
    if (starP == std::string_view::npos) return false;
    // The last '*' takes one more character and matching resumes right after it. With "a*c" on
    // "abcbc", the 'c' at index 2 ends the pattern too early, so the star grows until the 'c' at
    // index 4 ends both.
    p = starP;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the text used up, only trailing '*' may be left over; an empty pattern thus fits only an
  // empty text.
  return p == pattern.size();
}

bool MatchesAnyPattern(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& p : patterns) {
    if (GlobMatches(p, text)) return true;
  }
  return false;
}

std::string ExpectMismatchText(std::string_view text, const std::vector<std::string>& patterns,
                               bool dfuOffConfirmed) {
  std::string list;
  for (const std::string& p : patterns) list += (list.empty() ? "'" : ", '") + p + "'";
  // The wording states that nothing was erased, so it fits only a refusal made before the erase.
  std::string why = "the device reports '" + std::string(text) + "', which does not match " +
                    (patterns.size() == 1 ? list : "any of " + list) + "; nothing was erased";
  why += dfuOffConfirmed
             ? " and DFU mode was switched off again: the device runs the firmware it ran before"
             : "; the device did not confirm leaving DFU mode ('brevant-cli leave-dfu' starts "
               "the firmware it holds)";
  return why;
}

}  // namespace brevant
