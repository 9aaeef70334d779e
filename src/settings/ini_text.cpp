/*
 * Looks up, sets and lists the entries of INI text in memory. The text is cut into lines, each
 * line is classified on its own, and a lookup or a set then works within the bounds of one
 * section, while the listings walk all lines. Lines and names are views into the caller's text, so
 * it must stay alive and unchanged during a call; results are copied out. A set splices the new
 * entry between untouched pieces of the text, which keeps the other lines byte for byte.
 */
#include "settings/ini_text.h"

#include <vector>

namespace brevant {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Line {
  std::size_t offset;        // of the content in the text
  std::string_view content;  // without the line end
  std::string_view ending;   // "", "\n" or "\r\n"
};

// A line end at the very end opens no further line. For "a\r\nb" the result is "a" at offset 0
// with ending "\r\n", then "b" at offset 3 with none.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.push_back({pos, text.substr(pos), {}});
      break;
    }
    std::size_t end = lf;
    // The test against pos keeps an empty line from looking at a character before its own start.
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back({pos, text.substr(pos, end - pos), text.substr(end, lf + 1 - end)});
    pos = lf + 1;
  }
  return lines;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII only, whatever the locale, so the bytes of multi-byte UTF-8 characters are compared
// exactly.
char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

enum class Kind { kOther, kSection, kEntry };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;
  std::string_view value;
};

Parsed Classify(std::string_view content, bool first) {
  // A byte order mark would hide the '[' of a header on the first line. It is dropped from this
  // view only, so a write keeps it in the text.
  if (first && content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  const std::string_view s = Trim(content);
  if (s.empty() || s.front() == ';') return {};
  if (s.front() == '[') {
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos) return {};
    return {Kind::kSection, Trim(s.substr(1, close - 1)), {}};
  }
  // The first '=' splits the line: "a=b=c" is key "a" with value "b=c".
  const std::size_t eq = s.find('=');
  if (eq == std::string_view::npos) return {};
  const std::string_view name = Trim(s.substr(0, eq));
  if (name.empty()) return {};
  return {Kind::kEntry, name, Trim(s.substr(eq + 1))};
}

// The first maxChars characters of s (a character is one UTF-8 sequence).
std::string_view FirstChars(std::string_view s, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if ((byte & 0xC0) != 0x80) {  // not a continuation byte: a character starts
      // Cuts where the next character starts, so the last one kept has all its bytes: with
      // maxChars 1, a two-byte character followed by "a" gives 2 bytes.
      if (chars == maxChars) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

std::string_view Unquote(std::string_view v) {
  // The size test stops a lone quote from counting as both the opening and the closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// The lines of the first section named `section`: [first, last) after its
// header; `header` is npos when there is no such section.
struct SectionSpan {
  std::size_t header = std::string_view::npos;
  std::size_t end = 0;
};

SectionSpan FindSection(const std::vector<Line>& lines, std::string_view section) {
  SectionSpan span;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Parsed p = Classify(lines[i].content, i == 0);
    if (p.kind != Kind::kSection) continue;
    // Whatever its name, the next header ends the span, even one that repeats the same section.
    if (span.header != std::string_view::npos) {
      span.end = i;
      return span;
    }
    if (SameName(p.name, section)) span.header = i;
  }
  span.end = lines.size();
  return span;
}

}  // namespace

std::string IniGetString(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view defaultValue) {
  section = Trim(section);
  key = Trim(key);
  const auto lines = SplitLines(text);
  const SectionSpan span = FindSection(lines, section);
  std::string_view value = defaultValue;
  if (span.header != std::string_view::npos) {
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
      // A header always precedes this line, so it is never the text's first and needs no check for
      // a byte order mark.
      const Parsed p = Classify(lines[i].content, false);
      if (p.kind == Kind::kEntry && SameName(p.name, key)) {
        value = Unquote(p.value);
        break;
      }
    }
  }
  // The limit applies to a default too, though a default is not unquoted.
  return std::string(FirstChars(value, kIniValueMaxChars));
}

std::optional<std::string> IniSetString(std::string_view text, std::string_view section,
                                        std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
      HasLineBreak(value) || section.find(']') != std::string_view::npos ||
      key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '[') {
    return std::nullopt;
  }

  const auto lines = SplitLines(text);
  std::string_view newline = "\n";
  for (const auto& line : lines) {
    if (!line.ending.empty()) {
      newline = line.ending;
      break;
    }
  }
  const auto entry = [&](std::string_view name) {
    std::string e(name);
    e += '=';
    e += value;
    return e;
  };

  const SectionSpan span = FindSection(lines, section);
  std::string out;
  if (span.header == std::string_view::npos) {
    out = text;
    // An unterminated last line is closed first, or the header would run on from it: "a=1" becomes
    // "a=1\n[S]\nk=v\n".
    if (!lines.empty() && lines.back().ending.empty()) out += newline;
    out += '[';
    out += section;
    out += ']';
    out += newline;
    out += entry(key);
    out += newline;
    return out;
  }

  // Starts at the header, so an empty section gets its key right below it. Blank lines do not move
  // this on, but comments do: adding y to A in "[A]\nx=1\n\n[B]\n" inserts at offset 8, before the
  // blank line that separates the sections.
  std::size_t lastContent = span.header;
  for (std::size_t i = span.header + 1; i < span.end; ++i) {
    const Line& line = lines[i];
    const Parsed p = Classify(line.content, false);
    if (p.kind == Kind::kEntry && SameName(p.name, key)) {
      out = text.substr(0, line.offset);
      out += entry(p.name);
      // The tail starts at the old line's end characters, so these survive, while indentation and
      // blanks around '=' are replaced along with the content.
      out += text.substr(line.offset + line.content.size());
      return out;
    }
    if (!Trim(line.content).empty()) lastContent = i;
  }

  const Line& after = lines[lastContent];
  const std::size_t at = after.offset + after.content.size() + after.ending.size();
  out = text.substr(0, at);
  if (after.ending.empty()) out += newline;
  out += entry(key);
  out += newline;
  out += text.substr(at);
  return out;
}

std::vector<IniEntry> IniAllEntries(std::string_view text) {
  const auto lines = SplitLines(text);
  std::vector<IniEntry> entries;
  // Unset until the first header, which tells entries before it from those under a header with an
  // empty name, "[]".
  std::optional<std::string_view> section;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Parsed p = Classify(lines[i].content, i == 0);
    if (p.kind == Kind::kSection) {
      section = p.name;
    } else if (section && p.kind == Kind::kEntry) {
      entries.push_back(
          {std::string(*section), std::string(p.name), std::string(Unquote(p.value)), i + 1});
    }
  }
  return entries;
}

// Filters the full list instead of using FindSection(), which would stop after the first section
// of that name.
std::vector<IniEntry> IniEntries(std::string_view text, std::string_view section) {
  section = Trim(section);
  std::vector<IniEntry> entries = IniAllEntries(text);
  std::erase_if(entries, [&](const IniEntry& e) { return !SameName(e.section, section); });
  return entries;
}

}  // namespace brevant
