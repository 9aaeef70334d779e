#pragma once
// A recipe's hooks: a command run after a board's last attempt, on-ok when
// the board ended well and on-fail when it did not, to drive the fixture (a
// label printer, a conveyor, the line computer).
//
// A command is written as words separated by white space; double quotes
// make one word of what they enclose, spaces included, and may sit inside a
// word (label"s {serial}" is the word `labels 1042`). There is no other
// escape: a word cannot hold a double quote. No shell ever reads the words:
// the first is the program (looked up in PATH), the others its arguments.
//
// A word may hold placeholders, replaced by the board's facts when it runs;
// each stays inside its word, whatever it holds (spaces, quotes, `$(...)`),
// so a device's execute text can never become another argument or a
// command. {name} with a name of letters, digits and '_' must be one of
// kHookPlaceholders; any other brace is itself.
//
// Bounded: the hook is ended at its time-out (10 s by default) and its exit
// code kept in the board's record. A hook that fails (nonzero, ended, or
// not startable) never changes the board's result.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

namespace brevant {

inline constexpr std::string_view kHookPlaceholders[] = {
    "serial",       "port",        "station",      "lot",     "operator",
    "execute_text", "file_sha256", "image_sha256", "attempt", "result"};

inline constexpr std::chrono::milliseconds kHookTimeout{10000};
// Between the polite end (SIGTERM) and the forced one.
inline constexpr std::chrono::milliseconds kHookGrace{1000};

struct BoardHooks {
  std::vector<std::string> onOk;    // the words as written; empty: none
  std::vector<std::string> onFail;  // the same for a board that failed
  std::chrono::milliseconds timeout = kHookTimeout;
  std::chrono::milliseconds grace = kHookGrace;
  bool Any() const { return !onOk.empty() || !onFail.empty(); }
};

struct HookCommandParse {
  std::vector<std::string> words;  // set when good
  std::string problem;             // else why not, for people
};

// Pure: the words of `text`, each placeholder checked.
HookCommandParse ParseHookCommand(std::string_view text);

// The board's facts a placeholder names, as text.
struct HookFacts {
  std::string serial;  // empty when the board took none
  std::string port;
  std::string station;
  std::string lot;
  std::string operatorName;
  std::string executeText;
  std::string fileSha256;
  std::string imageSha256;
  unsigned attempt = 1;
  std::string result;  // "ok", "write", ...
};

// Pure: `words` with their placeholders replaced, one argument per word.
std::vector<std::string> HookArguments(const std::vector<std::string>& words,
                                       const HookFacts& facts);

// How a hook ended, as the board's record and the screen say it.
struct HookRun {
  std::string name;  // "on-ok" or "on-fail"
  // Its exit status; 128 + N when signal N ended it (at its time-out too);
  // 127 when it could not be started.
  int exitCode = 0;
  bool failed = false;  // nonzero, ended at its time-out, or not started
  std::string words;    // "on-ok hook: exit 0", "on-fail hook: ended after 10 s (exit 143)"
};

// Runs the board's hook, on-ok when `ok` and on-fail when not, with
// `facts` in its placeholders, within hooks.timeout; none when the recipe
// has no hook for that end. `cancel` ends it early (an interruption).
std::optional<HookRun> RunBoardHook(const BoardHooks& hooks, bool ok, const HookFacts& facts,
                                    platform::ChildCancel& cancel);

}  // namespace brevant
