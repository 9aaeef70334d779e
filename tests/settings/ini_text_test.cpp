/*
 * Checks the INI text functions on strings alone, with no file involved. Tables of small texts go
 * through IniGetString and IniSetString, and each failure prints the name or the arguments of its
 * case. A successful write is also read back, so the two functions are held to the same idea of
 * sections, keys and white space. The last test covers the listing functions, which differ from
 * the lookup in two ways: they merge sections of equal name and return long values uncut.
 */
#include "settings/ini_text.h"

#include <gtest/gtest.h>

#include <string>

namespace brevant {
namespace {

// The tables rely on the details here: CR LF line ends, section and key names in mixed case,
// blanks around one '=' and none around another, and a blank line before the next header. Changing
// a line means changing the expected texts in the write test, which repeat this text in full.
const std::string kHandWritten =
    "; settings of the updater\r\n"
    "[General]\r\n"
    "Theme = dark\r\n"
    "\r\n"
    "[zr_sys]\r\n"
    "; the port last used\r\n"
    "zr_lastport = COM1\r\n"
    "Baud=115200\r\n"
    "\r\n"
    "[ZR_PATH]\r\n"
    "ZR_APROM=C:\\fw\\app.bin\r\n";

TEST(IniGetString, FindsValuesAsTheProfileCallsDo) {
  struct Case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    // A missing entry gives "<default>", while a key with nothing after '=' gives "", so the two
    // outcomes stay distinct.
    const char* want;
  } cases[] = {
      {"names in any letter case", kHandWritten, "ZR_SYS", "ZR_LASTPORT", "COM1"},
      {"backslashes stay", kHandWritten, "zr_path", "Zr_Aprom", "C:\\fw\\app.bin"},
      {"white space around key and value", kHandWritten, "general", "theme", "dark"},
      {"missing key", kHandWritten, "ZR_SYS", "ZR_APROM", "<default>"},
      {"missing section", kHandWritten, "ZR_NONE", "ZR_LASTPORT", "<default>"},
      {"empty text", "", "ZR_SYS", "ZR_LASTPORT", "<default>"},
      {"key of another section", kHandWritten, "General", "ZR_APROM", "<default>"},
      {"comment is no entry", "[S]\n;K=1\n", "S", "K", "<default>"},
      {"lines before the first header", "K=1\n[S]\n", "S", "K", "<default>"},
      {"header without ']'", "[S]\nK=1\n[T\nK=2\n", "S", "K", "1"},
      {"first of two equal sections", "[S]\nK=1\n[s]\nK=2\n", "S", "K", "1"},
      {"first of two equal keys", "[S]\nK=1\nk=2\n", "S", "K", "1"},
      {"white space in the header", "[ S ] trailing\nK=1\n", "S", "K", "1"},
      {"byte order mark", "\xEF\xBB\xBF[S]\nK=1\n", "S", "K", "1"},
      {"empty value", "[S]\nK=\n", "S", "K", ""},
      {"'=' inside the value", "[S]\nK=a=b\n", "S", "K", "a=b"},
      {"double quotes removed", "[S]\nK=\"a b\"\n", "S", "K", "a b"},
      {"single quotes removed", "[S]\nK='a b'\n", "S", "K", "a b"},
      {"unmatched quote kept", "[S]\nK=\"a b\n", "S", "K", "\"a b"},
      {"UTF-8 kept", "[S]\nK=C:\\Übung\\ファーム.hex\n", "S", "K", "C:\\Übung\\ファーム.hex"},
      {"no line end at the end", "[S]\nK=1", "S", "K", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IniGetString(c.text, c.section, c.key, "<default>"), c.want) << c.name;
  }
}

// The limit counts characters, not bytes: 300 two-byte letters are 600 bytes, and the 259 that
// come back take 518. A cut by bytes would return too few letters and could split one in half.
TEST(IniGetString, ReturnsAtMost259Characters) {
  const std::string ascii(300, 'a');
  EXPECT_EQ(IniGetString("[S]\nK=" + ascii + "\n", "S", "K", ""), std::string(259, 'a'));
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";  // é, two bytes each
  std::string want;
  for (int i = 0; i < 259; ++i) want += "\xC3\xA9";
  EXPECT_EQ(IniGetString("[S]\nK=" + wide + "\n", "S", "K", ""), want);
  // The fallback text is cut to the same length as a stored value.
  EXPECT_EQ(IniGetString("", "S", "K", ascii), std::string(259, 'a'));
}

// Each expected text is the whole result, so a changed line end, comment or blank line anywhere
// fails the case. An existing key keeps its own spelling but loses the blanks around '='. Added
// lines take the line end the text already uses, or LF when the text is empty.
TEST(IniSetString, ChangesOnlyTheLineOfTheKey) {
  struct Case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    const char* value;
    std::string want;
  } cases[] = {
      {"new file", "", "ZR_SYS", "ZR_LASTPORT", "COM3", "[ZR_SYS]\nZR_LASTPORT=COM3\n"},
      {"existing key, CR LF, other case", kHandWritten, "ZR_SYS", "ZR_LASTPORT", "COM7",
       "; settings of the updater\r\n[General]\r\nTheme = dark\r\n\r\n[zr_sys]\r\n"
       "; the port last used\r\nzr_lastport=COM7\r\nBaud=115200\r\n\r\n[ZR_PATH]\r\n"
       "ZR_APROM=C:\\fw\\app.bin\r\n"},
      {"new key at the end of its section's content", kHandWritten, "General", "Lang", "en",
       "; settings of the updater\r\n[General]\r\nTheme = dark\r\nLang=en\r\n\r\n[zr_sys]\r\n"
       "; the port last used\r\nzr_lastport = COM1\r\nBaud=115200\r\n\r\n[ZR_PATH]\r\n"
       "ZR_APROM=C:\\fw\\app.bin\r\n"},
      {"new section after a last line without line end", "[ZR_PATH]\r\nZR_APROM=a.bin", "ZR_SYS",
       "ZR_LASTPORT", "COM3", "[ZR_PATH]\r\nZR_APROM=a.bin\r\n[ZR_SYS]\r\nZR_LASTPORT=COM3\r\n"},
      {"new key in an empty last section", "[A]\nx=1\n[B]", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"value verbatim", "[S]\nK=old\n", "S", "K", " C:\\new dir\\fw.hex ",
       "[S]\nK= C:\\new dir\\fw.hex \n"},
      {"empty value", "[S]\nK=old\n", "S", "K", "", "[S]\nK=\n"},
      {"same value", "[S]\nK=v\n", "S", "K", "v", "[S]\nK=v\n"},
      {"first of two equal sections", "[S]\nK=1\n[S]\nK=2\n", "s", "k", "3",
       "[S]\nK=3\n[S]\nK=2\n"},
      {"comment with the key's name untouched", "[S]\n;K=1\n", "S", "K", "2", "[S]\n;K=1\nK=2\n"},
  };
  for (const auto& c : cases) {
    const auto got = IniSetString(c.text, c.section, c.key, c.value);
    // Stops the test on a refused write, because the next lines dereference the result.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    // Reading trims blanks, so the stored value cannot be compared with c.value directly: " C:\new
    // dir\fw.hex " comes back without its outer blanks. The expected result is therefore what a
    // minimal one-key text with the same value reads as.
    EXPECT_EQ(IniGetString(*got, c.section, c.key, "<default>"),
              IniGetString(std::string("[S]\nK=") + c.value, "S", "K", ""))
        << c.name;
  }
}

// Each name or value here would change the structure when written out. "S]" would close the header
// early, ";K" would turn the entry into a comment, "[K" would look like a header, "K=" would move
// the split between key and value, and a CR or LF would start a new line. A section name of blanks
// is refused like an empty one.
TEST(IniSetString, RefusesWhatWouldNotReadBack) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"", "K", "v"},    {"S", "", "v"},    {"S]", "K", "v"},   {"S", "K=", "v"},
      {"S", ";K", "v"},  {"S", "[K", "v"},  {"S", "K", "a\nb"}, {"S", "K", "a\rb"},
      {"S\n", "K", "v"}, {"S", "K\n", "v"}, {"  ", "K", "v"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IniSetString("[S]\nK=1\n", c.section, c.key, c.value).has_value())
        << '[' << c.section << "] " << c.key << '=' << c.value;
  }
}

// The two sections "recipe" and "Recipe" count as one, and their entries come in file order:
// image, expect, EXPECT, log. The commented line and the entry of [other] are left out.
TEST(IniEntries, ListsEveryEntryOfTheSectionInOrderAndWhole) {
  const std::string longValue(400, 'x');
  const std::string text =
      "\xEF\xBB\xBF[recipe]\r\n"
      "image = fw.hex\r\n"
      "; expect=commented\r\n"
      "expect=APP-*\r\n"
      "[other]\r\n"
      "expect=elsewhere\r\n"
      "[Recipe]\n"
      "EXPECT = \"BOOT 2\"\n"
      "log=" +
      longValue + "\n";
  const std::vector<IniEntry> entries = IniEntries(text, "recipe");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].key, "image");
  EXPECT_EQ(entries[0].value, "fw.hex");
  EXPECT_EQ(entries[0].line, 2u);
  EXPECT_EQ(entries[1].value, "APP-*");
  EXPECT_EQ(entries[1].line, 4u);
  EXPECT_EQ(entries[2].key, "EXPECT");
  EXPECT_EQ(entries[2].value, "BOOT 2");
  EXPECT_EQ(entries[2].line, 8u);
  // All 400 characters come back, where IniGetString would stop at 259.
  EXPECT_EQ(entries[3].value, longValue);
  EXPECT_TRUE(IniEntries(text, "missing").empty());
  const std::vector<IniEntry> all = IniAllEntries(text);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[2].section, "other");
  EXPECT_EQ(all[2].value, "elsewhere");
  // The section name is reported as its own header spells it, although the lookup ignores letter
  // case.
  EXPECT_EQ(all[3].section, "Recipe");
}

}  // namespace
}  // namespace brevant
