#pragma once
// A strict reader of one flat JSON object (no nested objects or arrays), as
// the command line's JSON lines are: each value as its text (a string
// unescaped, a number, true, false or null as written). Empty when the text
// is not one such object, whole.

#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace brevant::testing {

namespace flat_json_detail {

inline void Blanks(const std::string& t, std::size_t& i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
}

// A JSON string at `i`, unescaped (\uXXXX kept as written but checked).
inline std::optional<std::string> String(const std::string& t, std::size_t& i) {
  if (i >= t.size() || t[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= t.size()) return std::nullopt;
    switch (t[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        if (i + 4 >= t.size()) return std::nullopt;
        for (int k = 1; k <= 4; ++k) {
          if (!std::isxdigit(static_cast<unsigned char>(t[i + k]))) return std::nullopt;
        }
        out += t.substr(i - 1, 6);
        i += 4;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// A number, true, false or null at `i`, as written.
inline std::optional<std::string> Scalar(const std::string& t, std::size_t& i) {
  for (const char* word : {"true", "false", "null"}) {
    const std::string w = word;
    if (t.compare(i, w.size(), w) == 0) {
      i += w.size();
      return w;
    }
  }
  const std::size_t start = i;
  if (i < t.size() && t[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (i == digits) return std::nullopt;
  if (i < t.size() && t[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == fraction) return std::nullopt;
  }
  return t.substr(start, i - start);
}

}  // namespace flat_json_detail

inline std::optional<std::map<std::string, std::string>> ParseFlatJsonObject(const std::string& t) {
  using namespace flat_json_detail;
  std::map<std::string, std::string> fields;
  std::size_t i = 0;
  Blanks(t, i);
  if (i >= t.size() || t[i++] != '{') return std::nullopt;
  Blanks(t, i);
  if (i < t.size() && t[i] == '}') {
    ++i;
  } else {
    for (;;) {
      Blanks(t, i);
      const auto name = String(t, i);
      if (!name) return std::nullopt;
      Blanks(t, i);
      if (i >= t.size() || t[i++] != ':') return std::nullopt;
      Blanks(t, i);
      const auto value = i < t.size() && t[i] == '"' ? String(t, i) : Scalar(t, i);
      if (!value || !fields.emplace(*name, *value).second) return std::nullopt;  // no repeats
      Blanks(t, i);
      if (i < t.size() && t[i] == ',') {
        ++i;
        continue;
      }
      if (i < t.size() && t[i] == '}') {
        ++i;
        break;
      }
      return std::nullopt;
    }
  }
  Blanks(t, i);
  if (i != t.size()) return std::nullopt;
  return fields;
}

}  // namespace brevant::testing
