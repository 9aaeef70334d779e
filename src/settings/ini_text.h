#pragma once
// The profile (INI) format, on text held in memory. Text is UTF-8; line ends
// are LF or CR LF.
//
//   [Section]        a section header; white space inside the brackets is
//                    ignored, text after ']' too
//   key=value        an entry; white space around the key and the value is
//                    ignored
//   ; comment        never an entry
//
// Lines before the first header, blank lines and any other line belong to no
// entry and are kept as they are by a write. Section and key names match
// without regard to (ASCII) letter case; of two equal sections or keys the
// first one counts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevant {

// A read returns at most this many characters (not bytes) of a value.
inline constexpr std::size_t kIniValueMaxChars = 259;

// The value of `key` in `section`: its first kIniValueMaxChars
// characters, without surrounding white space and without one pair of
// matching quotes (' or ") around it. `defaultValue` when the section or
// the key is missing.
std::string IniGetString(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view defaultValue);

// The text after setting `key` in `section` to `value`: an existing key's
// line becomes key=value (the key spelt as before); a missing key is added
// after the last line of the section's content; a missing section is
// added at the end with the key. Every other line, its line end and the
// order of lines stay as they were; added lines take the text's first line
// end (LF when it has none). The value is stored as given.
// nullopt, with nothing changed, when a name is empty or would not read back
// as itself (a section name with ']', a key with '=' or starting with ';' or
// '['), or when any of them holds a line break.
std::optional<std::string> IniSetString(std::string_view text, std::string_view section,
                                        std::string_view key, std::string_view value);

// One entry of a section, as IniEntries() reads it.
struct IniEntry {
  std::string section;  // as written
  std::string key;      // as written
  std::string value;    // whole: without surrounding white space and one pair of quotes
  std::size_t line;     // 1 for the text's first line
};

// Every entry of every section named `section`, in the order of the text,
// with repeated keys kept and values never shortened: for files whose
// entries are read as a list (a key that may come more than once) rather
// than looked up one key at a time.
std::vector<IniEntry> IniEntries(std::string_view text, std::string_view section);

// The same for every section of the text (entries before the first header
// belong to none and are left out).
std::vector<IniEntry> IniAllEntries(std::string_view text);

}  // namespace brevant
