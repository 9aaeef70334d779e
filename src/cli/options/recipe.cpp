#include "cli/options/recipe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <system_error>

#include "settings/ini_text.h"
#include "settings/text_file.h"
#include "settings/utf8_path.h"
#include "update/image_stamp.h"

namespace brevant::cli {
namespace {

constexpr std::string_view kSection = "recipe";
constexpr std::string_view kSqlite = "sqlite:";

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An absolute path, or any path when the folder is empty, comes back as written. Otherwise the
// join is normalized by text alone, without touching the disk: "../fw.bin" in "/r/a" gives
// "/r/fw.bin".
std::string Resolve(const std::filesystem::path& folder, const std::string& value) {
  const std::filesystem::path p(value);
  if (p.is_absolute() || folder.empty()) return value;
  return (folder / p).lexically_normal().string();
}

bool IsSha256(const std::string& s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::optional<bool> Truth(const std::string& value) {
  const std::string v = Lower(value);
  if (v == "yes" || v == "true" || v == "1") return true;
  if (v == "no" || v == "false" || v == "0") return false;
  return std::nullopt;
}

// Takes exactly one digit, so "05" and "+3" are refused, and so is "6", being above kMaxRetries.
// Reading a single character also means no number can overflow.
std::optional<int> Retries(const std::string& value) {
  if (value.empty() || value.size() > 1 || !std::isdigit(static_cast<unsigned char>(value[0]))) {
    return std::nullopt;
  }
  const int n = value[0] - '0';
  return n <= kMaxRetries ? std::optional<int>(n) : std::nullopt;
}

// The value of the entry on `line` as written: the INI reader takes one
// pair of quotes off a value, which would join a command's first and last
// quoted words.
std::string RawValue(std::string_view text, std::size_t line) {
  std::size_t at = 0;
  for (std::size_t n = 1; n < line && at != std::string_view::npos; ++n) {
    at = text.find('\n', at);
    if (at != std::string_view::npos) ++at;
  }
  if (at == std::string_view::npos) return {};
  std::string_view l = text.substr(at, text.find('\n', at) - at);
  const std::size_t eq = l.find('=');
  if (eq == std::string_view::npos) return {};
  l.remove_prefix(eq + 1);
  while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) {
    l.remove_suffix(1);
  }
  return std::string(l);
}

// Seconds from 0.1 to 600, as whole or decimal digits.
std::optional<std::chrono::milliseconds> HookTimeout(const std::string& value) {
  if (value.empty() || value.size() > 8 ||
      value.find_first_not_of("0123456789.") != std::string::npos ||
      std::count(value.begin(), value.end(), '.') > 1 || value.front() == '.' ||
      value.back() == '.') {
    return std::nullopt;
  }
  const double seconds = std::stod(value);
  if (seconds < 0.1 || seconds > 600) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

RecipeRead Refuse(std::size_t line, const std::string& what) {
  return {std::nullopt, line == 0 ? what : "line " + std::to_string(line) + ": " + what};
}

}  // namespace

RecipeRead ParseRecipe(std::string_view text, const std::filesystem::path& folder) {
  Recipe r;
  std::set<std::string> seen;
  bool image = false;
  bool sha = false;
  const std::vector<IniEntry> entries = IniAllEntries(text);
  for (const IniEntry& e : entries) {
    // Keys that nobody would read: a misspelt header must not leave the
    // recipe's keys unread.
    if (Lower(e.section) != kSection) {
      return Refuse(e.line,
                    "'" + e.key + "' is in [" + e.section + "]; a recipe's keys are in [recipe]");
    }
    const std::string key = Lower(e.key);
    if (key != "expect" && !seen.insert(key).second) {
      return Refuse(e.line, "'" + e.key + "' is given twice");
    }
    const auto needsValue = [&]() -> std::optional<RecipeRead> {
      if (e.value.empty()) return Refuse(e.line, "'" + e.key + "' needs a value");
      return std::nullopt;
    };
    if (auto empty = needsValue(); empty && key != "stamp-over") return *empty;
    if (key == "image") {
      r.image = Resolve(folder, e.value);
      image = true;
    } else if (key == "sha256") {
      if (!IsSha256(e.value)) {
        return Refuse(e.line,
                      "sha256 needs the image's SHA-256 as 64 hex digits, got '" + e.value + "'");
      }
      r.sha256 = Lower(e.value);
      sha = true;
    } else if (key == "expect") {
      r.expect.push_back(e.value);
    } else if (key == "stamp") {
      const StampSpecParse parsed = ParseStampSpec(e.value);
      if (!parsed.spec) return Refuse(e.line, "stamp: " + parsed.error);
      r.stamp = e.value;
    } else if (key == "stamp-over") {
      const std::optional<bool> on = Truth(e.value);
      if (!on) return Refuse(e.line, "stamp-over needs yes or no, got '" + e.value + "'");
      r.stampOver = *on;
    } else if (key == "base") {
      if (!ParseBaseAddress(e.value)) {
        return Refuse(e.line,
                      "base needs an address from 0 to 0xFFFFFFFF (decimal or 0x hex), got '" +
                          e.value + "'");
      }
      r.base = *ParseBaseAddress(e.value);
    } else if (key == "serial-file") {
      r.serialFile = Resolve(folder, e.value);
    } else if (key == "retries") {
      r.retries = Retries(e.value);
      if (!r.retries) {
        return Refuse(e.line, "retries needs a whole number from 0 to " +
                                  std::to_string(kMaxRetries) + ", got '" + e.value + "'");
      }
    } else if (key == "lot") {
      r.lot = e.value;
    } else if (key == "log") {
      r.log = Resolve(folder, e.value);
    } else if (key == "records") {
      // sqlite:PATH and sqlite://PATH alike: a relative path is the
      // recipe's folder's, wherever the recipe is started from.
      if (e.value.rfind(kSqlite, 0) == 0) {
        std::string path = e.value.substr(kSqlite.size());
        if (path.rfind("//", 0) == 0) path = path.substr(2);
        r.records = std::string(kSqlite) + Resolve(folder, path);
      } else {
        r.records = e.value;
      }
    } else if (key == "on-ok" || key == "on-fail") {
      HookCommandParse parsed = ParseHookCommand(RawValue(text, e.line));
      if (!parsed.problem.empty()) return Refuse(e.line, key + ": " + parsed.problem);
      (key == "on-ok" ? r.hooks.onOk : r.hooks.onFail) = std::move(parsed.words);
    } else if (key == "hook-timeout") {
      const auto timeout = HookTimeout(e.value);
      if (!timeout) {
        return Refuse(e.line, "hook-timeout needs seconds from 0.1 to 600, got '" + e.value + "'");
      }
      r.hooks.timeout = *timeout;
    } else {
      return Refuse(e.line, "unknown key '" + e.key +
                                "' (known: image, sha256, base, expect, stamp, "
                                "stamp-over, serial-file, retries, lot, log, records, "
                                "on-ok, on-fail, hook-timeout)");
    }
  }
  if (!image || !sha) {
    const std::string missing = !image && !sha ? "image and sha256" : (!image ? "image" : "sha256");
    if (entries.empty()) {
      return Refuse(0, "no [recipe] section with entries; a recipe needs at least " + missing);
    }
    return Refuse(0, "the recipe needs " + missing);
  }
  if (r.stampOver && !r.stamp) return Refuse(0, "stamp-over needs stamp");
  if (seen.count("hook-timeout") && !r.hooks.Any()) {
    return Refuse(0, "hook-timeout needs on-ok or on-fail");
  }
  return {std::move(r), {}};
}

std::string ApplyRecipe(const Recipe& recipe, BoardRunOptions& o) {
  o.file = recipe.image;
  o.imageSha256 = recipe.sha256;
  o.base = recipe.base;
  o.expect = recipe.expect;
  if (recipe.stamp) o.stamp = ParseStampSpec(*recipe.stamp).spec;
  o.stampOver = recipe.stampOver;
  if (recipe.serialFile) o.serialFile = *recipe.serialFile;
  if (recipe.lot) o.lot = *recipe.lot;
  if (recipe.log) o.logPath = *recipe.log;
  if (recipe.records) o.recordsUrl = *recipe.records;
  o.hooks = recipe.hooks;
  if (o.stamp && o.serialFile.empty() && o.recordsUrl.empty()) {
    return "the recipe's stamp needs serial-file or records";
  }
  if (!o.stamp && !o.serialFile.empty()) return "the recipe's serial-file needs stamp";
  return {};
}

RecipeUse UseRecipe(BoardRunOptions& o) {
  if (o.recipePath.empty()) return {};
  const RecipeRead recipe = LoadRecipe(PathFromUtf8(o.recipePath));
  if (!recipe.recipe) return {recipe.problem, std::nullopt};
  std::string problem = ApplyRecipe(*recipe.recipe, o);
  if (!problem.empty()) problem = o.recipePath + ": " + problem;
  return {std::move(problem), recipe.recipe->retries};
}

RecipeRead LoadRecipe(const std::filesystem::path& path) {
  const std::optional<std::string> text = ReadTextFile(path);
  if (!text)
    return {std::nullopt, path.string() + ": cannot be read (missing, unreadable or over 1 MiB)"};
  std::error_code ec;
  // Made absolute first, since a bare "r.ini" has an empty parent path and Resolve would then
  // leave the recipe's paths relative to the working directory.
  std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
  if (ec) folder = path.parent_path();
  RecipeRead read = ParseRecipe(*text, folder);
  if (!read.recipe) read.problem = path.string() + ": " + read.problem;
  return read;
}

}  // namespace brevant::cli
