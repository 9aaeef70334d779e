// Feeds arbitrary text and names to the INI reader and writer. Neither may
// read or write outside its input; a value set with IniSetString must read
// back as itself with IniGetString when it is plain (printable ASCII, no
// white space or quotes around it, no longer than a read returns), and the
// writer must refuse what it cannot write back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/ini_text.h"

namespace {

// Splits the input at the first three 0x00 bytes: text, section, key, value.
std::string_view Take(std::string_view& rest) {
  const auto cut = rest.find('\0');
  const std::string_view part = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return part;
}

bool Word(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool PlainValue(std::string_view v) {
  if (v.size() > brevant::kIniValueMaxChars) return false;
  for (const char c : v) {
    if (c < 0x21 || c > 0x7E) return false;  // printable ASCII, no spaces
  }
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return false;  // one pair of quotes is taken off on reading
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view text = Take(rest);
  const std::string_view section = Take(rest);
  const std::string_view key = Take(rest);
  const std::string_view value = rest;

  (void)brevant::IniGetString(text, section, key, "default");
  const auto written = brevant::IniSetString(text, section, key, value);
  // Plain names and a value without a line break are always written.
  const bool oneLine = value.find_first_of("\r\n") == std::string_view::npos;
  if (Word(section) && Word(key) && oneLine && !written) std::abort();
  if (written && Word(section) && Word(key) && PlainValue(value) &&
      brevant::IniGetString(*written, section, key, "\x01") != value) {
    std::abort();
  }
  return 0;
}
