/*
 * Feeds recipe texts to ParseRecipe, which takes the text and the folder that relative paths start
 * from, and checks either the filled recipe or the problem text. LoadRecipe is tested on a real
 * file, where the folder comes from the file's own path. The texts share one digest, so a refused
 * recipe fails for the key under test and not for its hash. One test carries the parsed hooks on
 * through ApplyRecipe into the options of a board run.
 */
#include "cli/options/recipe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace brevant::cli {
namespace {

// Upper case on purpose: the first test expects the same 64 digits back in lower case.
const std::string kSha = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

// The same path, whichever separators the system wrote it with ("/etc/x" is
// "\etc\x" on Windows).
std::filesystem::path AsPath(const std::string& text) {
  return std::filesystem::path(text);
}

// Sets a value for each kind of key at once: relative and absolute paths, a repeated key, a quoted
// value with a space, and a comment line before the section.
TEST(Recipe, ReadsEveryKeyWithPathsFromItsFolder) {
  const std::string text =
      "; line 3, fixture A\n"
      "[recipe]\n"
      "image = fw/app.hex\n"
      "sha256 = " +
      kSha +
      "\n"
      "expect = APP-*\n"
      "expect = \"BOOT 2.*\"\n"
      "base = 0x08000000\n"
      "stamp = 0xFF00:u32le\n"
      "stamp-over = yes\n"
      "serial-file = ../serial.txt\n"
      "retries = 2\n"
      "lot = L-0425\n"
      "log = /var/log/brevant/line3.jsonl\n"
      "records = sqlite:records.db\n";
  const RecipeRead read = ParseRecipe(text, "/etc/brevant");
  ASSERT_TRUE(read.recipe) << read.problem;
  const Recipe& r = *read.recipe;
  EXPECT_EQ(AsPath(r.image), AsPath("/etc/brevant/fw/app.hex"));
  EXPECT_EQ(r.sha256, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  // `expect` may be repeated and keeps its order, unlike `image`, which is refused the second
  // time. The quotes around "BOOT 2.*" are dropped.
  EXPECT_EQ(r.expect, (std::vector<std::string>{"APP-*", "BOOT 2.*"}));
  EXPECT_EQ(r.base, 0x08000000u);
  EXPECT_EQ(r.stamp, "0xFF00:u32le");
  EXPECT_TRUE(r.stampOver);
  ASSERT_TRUE(r.serialFile);
  // Path equality compares element by element and does not resolve "..", so this passes only if
  // "/etc/brevant/../serial.txt" was already reduced to "/etc/serial.txt".
  EXPECT_EQ(AsPath(*r.serialFile), AsPath("/etc/serial.txt"));
  EXPECT_EQ(r.retries, 2);
  EXPECT_EQ(r.lot, "L-0425");
  ASSERT_TRUE(r.log);
  EXPECT_EQ(AsPath(*r.log), AsPath("/var/log/brevant/line3.jsonl"));
  ASSERT_TRUE(r.records && r.records->starts_with("sqlite:")) << r.records.value_or("");
  // "sqlite:" is seven characters long, so substr(7) leaves the bare path, which must now be
  // absolute.
  EXPECT_EQ(AsPath(r.records->substr(7)), AsPath("/etc/brevant/records.db"));
}

// One recipe, one store, whatever folder it is started from: both spellings
// of an SQLite URL take a relative path from the recipe's folder.
TEST(Recipe, BothSqliteSpellingsTakeARelativePathFromTheRecipesFolder) {
  const struct {
    const char* records;
    const char* path;
  } cases[] = {
      {"sqlite:line.db", "/etc/brevant/line.db"},
      {"sqlite://line.db", "/etc/brevant/line.db"},
      {"sqlite://db/line.db", "/etc/brevant/db/line.db"},
      {"sqlite:///srv/line.db", "/srv/line.db"},
      {"sqlite:/srv/line.db", "/srv/line.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    const RecipeRead read =
        ParseRecipe("[Recipe]\nimage=/srv/fw.bin\nsha256=" + kSha + "\nrecords=" + c.records + "\n",
                    "/etc/brevant");
    ASSERT_TRUE(read.recipe) << read.problem;
    // The prefix is asserted before the cut, since substr(7) throws on a shorter string.
    ASSERT_TRUE(read.recipe->records && read.recipe->records->starts_with("sqlite:"));
    EXPECT_EQ(AsPath(read.recipe->records->substr(7)), AsPath(c.path));
  }
}

// A records value with another scheme must come through unchanged, not be joined to the folder
// like a path. The capitals in [Recipe] and IMAGE show that section and key names ignore case.
TEST(Recipe, LeavesAStoreURIAndTheUnsetKeysAsTheyAre) {
  const RecipeRead read =
      ParseRecipe("[Recipe]\nIMAGE=/srv/fw.bin\nsha256=" + kSha +
                      "\nrecords=postgresql://station@db.line/brevant?sslmode=verify-full\n",
                  "/etc/brevant");
  ASSERT_TRUE(read.recipe) << read.problem;
  EXPECT_EQ(AsPath(read.recipe->image), AsPath("/srv/fw.bin"));
  EXPECT_EQ(read.recipe->records, "postgresql://station@db.line/brevant?sslmode=verify-full");
  EXPECT_FALSE(read.recipe->stamp);
  EXPECT_FALSE(read.recipe->stampOver);
  EXPECT_FALSE(read.recipe->retries);
  EXPECT_TRUE(read.recipe->expect.empty());
}

TEST(Recipe, RefusesWhatItCannotReadInFull) {
  const std::string head = "[recipe]\nimage=fw.hex\nsha256=" + kSha + "\n";
  struct Case {
    const char* name;
    std::string text;
    const char* problem;  // a part of the problem's text
  } cases[] = {
      {"unknown key, with its line", head + "port=/dev/ttyUSB0\n", "line 4: unknown key 'port'"},
      {"a key twice", head + "image=other.hex\n", "line 4: 'image' is given twice"},
      {"no sha256", "[recipe]\nimage=fw.hex\n", "the recipe needs sha256"},
      {"no image", "[recipe]\nsha256=" + kSha + "\n", "the recipe needs image"},
      {"short sha256", "[recipe]\nimage=fw.hex\nsha256=abc\n", "64 hex digits, got 'abc'"},
      {"no section", "image=fw.hex\nsha256=" + kSha + "\n", "no [recipe] section"},
      {"empty file", "", "no [recipe] section"},
      {"misspelt header", "[recipie]\nimage=fw.hex\n", "'image' is in [recipie]"},
      {"retries over 5", head + "retries=6\n", "from 0 to 5, got '6'"},
      {"retries not a number", head + "retries=two\n", "got 'two'"},
      {"bad stamp", head + "stamp=0xFF00:u16\n", "line 4: stamp: "},
      {"stamp-over word", head + "stamp=0:u32le\nstamp-over=maybe\n", "yes or no, got 'maybe'"},
      {"stamp-over alone", head + "stamp-over=yes\n", "stamp-over needs stamp"},
      {"base beyond 32 bits", head + "base=0x100000000\n", "base needs an address"},
      {"empty value", head + "lot=\n", "'lot' needs a value"},
      {"unknown placeholder", head + "on-ok=lp {serail}\n", "line 4: on-ok: unknown placeholder"},
      {"open quote", head + "on-fail=lp \"x\n", "line 4: on-fail: a double quote is not closed"},
      {"hook twice", head + "on-ok=a\non-ok=b\n", "line 5: 'on-ok' is given twice"},
      {"hook-timeout zero", head + "on-ok=a\nhook-timeout=0\n", "from 0.1 to 600, got '0'"},
      {"hook-timeout word", head + "on-ok=a\nhook-timeout=5s\n", "got '5s'"},
      {"hook-timeout alone", head + "hook-timeout=5\n", "hook-timeout needs on-ok or on-fail"},
  };
  for (const Case& c : cases) {
    const RecipeRead read = ParseRecipe(c.text, "/etc/brevant");
    EXPECT_FALSE(read.recipe) << c.name;
    // Only a part of the text is compared, which leaves the rest of the wording free to change;
    // the name tells which row failed.
    EXPECT_NE(read.problem.find(c.problem), std::string::npos) << c.name << ": " << read.problem;
  }
}

// Double quotes group words into one argument and are then removed, so "lot {lot}" stays a single
// argument. Placeholders remain unfilled here, as their values belong to a board and not to the
// recipe.
TEST(Recipe, ReadsTheHooksAsWrittenQuotesAndAll) {
  const RecipeRead read =
      ParseRecipe("[recipe]\nimage=fw.hex\nsha256=" + kSha +
                      "\non-ok = \"/opt/line tools/label\" {serial} \"lot {lot}\"\n"
                      "on-fail=curl -d result={result}\nhook-timeout=2.5\n",
                  "/etc/brevant");
  ASSERT_TRUE(read.recipe) << read.problem;
  const BoardHooks& h = read.recipe->hooks;
  EXPECT_EQ(h.onOk, (std::vector<std::string>{"/opt/line tools/label", "{serial}", "lot {lot}"}));
  EXPECT_EQ(h.onFail, (std::vector<std::string>{"curl", "-d", "result={result}"}));
  // The timeout is given in seconds and may have a fraction: 2.5 becomes 2500 ms.
  EXPECT_EQ(h.timeout, std::chrono::milliseconds(2500));
  BoardRunOptions o;
  // ApplyRecipe reports a problem as text, so an empty string means the recipe was taken over.
  EXPECT_EQ(ApplyRecipe(*read.recipe, o), "");
  EXPECT_EQ(o.hooks.onOk, h.onOk);
}

TEST(Recipe, LoadNamesTheFileAndTakesPathsFromItsFolder) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("recipe_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "line3.ini";
  // Binary mode keeps the "\r\n" endings exactly as written. The temporary stream closes at the
  // end of this statement, so the text is on disk before LoadRecipe reads it.
  std::ofstream(file, std::ios::binary) << "[recipe]\r\nimage=app.bin\r\nsha256=" << kSha << "\r\n";
  const RecipeRead read = LoadRecipe(file);
  ASSERT_TRUE(read.recipe) << read.problem;
  // A carriage return left on the value would make this comparison fail.
  EXPECT_EQ(read.recipe->image, (dir / "app.bin").string());

  const RecipeRead missing = LoadRecipe(dir / "none.ini");
  EXPECT_FALSE(missing.recipe);
  EXPECT_NE(missing.problem.find((dir / "none.ini").string()), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brevant::cli
