// The hooks' words and placeholders (board_hook.h).

#include "update/board_hook.h"

#include <algorithm>
#include <cctype>

namespace brevant {
namespace {

bool IsNameChar(char c) {
  // The cast matters: isalnum is undefined for a negative value, which a byte above 127 gives
  // where char is signed.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

// The length of the placeholder's name at `at` (just after '{') when
// `word` has {name} there; 0 when that brace is itself.
std::size_t NameAt(std::string_view word, std::size_t at) {
  std::size_t end = at;
  while (end < word.size() && IsNameChar(word[end])) ++end;
  // An empty name, a character outside the name set or a missing '}' leaves the brace as plain
  // text: "{lot}" gives 3, while "{}", "{a b}" and "{lot" give 0.
  if (end == at || end >= word.size() || word[end] != '}') return 0;
  return end - at;
}

// The result points into `f` or at `attempt`, so both must outlive its use; `attempt` comes in as
// text because the facts hold it as a number. A name added to kHookPlaceholders needs its line
// here too, or it passes the parse and then reaches the command unreplaced.
const std::string* FactOf(std::string_view name, const HookFacts& f, const std::string& attempt) {
  if (name == "serial") return &f.serial;
  if (name == "port") return &f.port;
  if (name == "station") return &f.station;
  if (name == "lot") return &f.lot;
  if (name == "operator") return &f.operatorName;
  if (name == "execute_text") return &f.executeText;
  if (name == "file_sha256") return &f.fileSha256;
  if (name == "image_sha256") return &f.imageSha256;
  if (name == "attempt") return &attempt;
  if (name == "result") return &f.result;
  return nullptr;
}

}  // namespace

HookCommandParse ParseHookCommand(std::string_view text) {
  HookCommandParse out;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      // A quote opens a word even with nothing inside it, so "" becomes an empty argument instead
      // of vanishing.
      inWord = true;
    } else if (!quoted && IsSpace(c)) {
      if (inWord) out.words.push_back(std::move(word));
      // Moved-from text has no specified content, so the word is emptied before it is reused.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) return {{}, "a double quote is not closed"};
  if (inWord) out.words.push_back(std::move(word));
  if (out.words.empty()) return {{}, "needs a command"};
  for (const std::string& w : out.words) {
    // The search resumes one character after the brace, not after the name, so "{{lot}" still has
    // its inner placeholder checked.
    for (std::size_t at = w.find('{'); at != std::string::npos; at = w.find('{', at + 1)) {
      const std::size_t n = NameAt(w, at + 1);
      if (n == 0) continue;
      const std::string_view name = std::string_view(w).substr(at + 1, n);
      if (std::find(std::begin(kHookPlaceholders), std::end(kHookPlaceholders), name) ==
          std::end(kHookPlaceholders)) {
        std::string known;
        for (const std::string_view k : kHookPlaceholders) {
          known += (known.empty() ? "{" : ", {") + std::string(k) + "}";
        }
        return {{}, "unknown placeholder {" + std::string(name) + "} (known: " + known + ")"};
      }
    }
  }
  return out;
}

std::vector<std::string> HookArguments(const std::vector<std::string>& words,
                                       const HookFacts& facts) {
  const std::string attempt = std::to_string(facts.attempt);
  std::vector<std::string> args;
  for (const std::string& w : words) {
    std::string arg;
    for (std::size_t i = 0; i < w.size(); ++i) {
      // One pass over the word as written: a fact's text is appended and not scanned again, so an
      // execute text holding "{lot}" stays as it is.
      const std::size_t n = w[i] == '{' ? NameAt(w, i + 1) : 0;
      const std::string* fact =
          n > 0 ? FactOf(std::string_view(w).substr(i + 1, n), facts, attempt) : nullptr;
      if (!fact) {
        arg += w[i];
        continue;
      }
      arg += *fact;
      // Moves to the closing brace, and the loop's own step passes it: for "{lot}" at 0, n is 3
      // and i goes to 4, then 5.
      i += n + 1;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::optional<HookRun> RunBoardHook(const BoardHooks& hooks, bool ok, const HookFacts& facts,
                                    platform::ChildCancel& cancel) {
  const std::vector<std::string>& words = ok ? hooks.onOk : hooks.onFail;
  if (words.empty()) return std::nullopt;
  HookRun run;
  run.name = ok ? "on-ok" : "on-fail";
  const platform::ChildResult r =
      platform::RunChild(HookArguments(words, facts), hooks.timeout, hooks.grace, cancel);
  run.exitCode = r.code;
  // A hook that was ended or never started counts as failed even if its code were 0.
  run.failed = r.end != platform::ChildEnd::kExited || r.code != 0;
  const std::string exit = "exit " + std::to_string(r.code);
  std::string how;
  switch (r.end) {
    case platform::ChildEnd::kExited:
    case platform::ChildEnd::kSignalled:
      how = exit;
      break;
    case platform::ChildEnd::kTimedOut: {
      const auto ms = hooks.timeout.count();
      // Whole seconds read as such: 10000 gives "10 s", 1500 gives "1500 ms".
      const std::string bound =
          ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
      how = "ended after " + bound + " (" + exit + ")";
      break;
    }
    case platform::ChildEnd::kCancelled:
      how = "ended by the interruption (" + exit + ")";
      break;
    case platform::ChildEnd::kNotStarted:
      how = "could not start " + r.problem + " (" + exit + ")";
      break;
  }
  run.words = run.name + " hook: " + how;
  return run;
}

}  // namespace brevant
