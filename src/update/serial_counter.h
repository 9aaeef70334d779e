#pragma once
// --serial-file PATH: a text file holding the next serial number. Taking a
// number reads it and writes the one after it under an exclusive lock on the
// file, so that several brevant-cli processes on one machine (or on a shared
// folder whose server honours locks) never hand out the same number. A
// missing or empty file starts at 1; otherwise the file holds one decimal
// number and at most a line end (LF or CR LF), and anything else is refused,
// never read as 1. The file is rewritten in place under the lock and flushed
// to disk before the number is handed out: a number is never handed out
// twice, even across a power cut (at worst one is skipped). A number the
// caller cannot use (too large for its stamp) is refused before the file
// moves on. Only a regular file is used: a link (even to one) or anything
// else under the name is refused, never read or written through. The lock is waited for at most a
// bounded time, and the wait ends early when the caller cancels it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brevant {

enum class SerialProblem {
  kNone,
  kUnusable,     // the file cannot be opened, read or written, or holds no number
  kLockTimeout,  // another process held the lock for the whole wait
  kCancelled,    // the caller cancelled the wait
  kTooLarge,     // the number does not fit where it goes (the file did not move on)
};

struct SerialTake {
  std::optional<std::uint64_t> number;
  SerialProblem problem = SerialProblem::kNone;
  std::string error;  // why none was taken
};

struct SerialTakeOptions {
  std::chrono::milliseconds lockWait{2000};
  // Asked while the lock is waited for: true ends the wait (kCancelled).
  std::function<bool()> cancelled;
  // Why the number cannot be used (empty: it can), asked under the lock
  // before the file moves on.
  std::function<std::string(std::uint64_t)> refuse;
};

SerialTake TakeSerialNumber(const std::string& path, const SerialTakeOptions& options = {});

// Before any board: whether a number could be taken from `path` (the file or
// its folder is writable, and what it holds is a number). Empty when it
// could, else why not. It takes no lock and changes nothing.
std::string CheckSerialFile(const std::string& path);

// The file's text, pure: the number it holds (empty text: 1), or none when
// it holds anything but one decimal number and at most a line end.
std::optional<std::uint64_t> ParseSerialFileText(const std::string& text);

// What the per-OS taking does with the file's text, read under the lock:
// the number to hand out and the text to write back, or why not. Pure.
struct SerialDecision {
  SerialTake take;   // the number, or the problem and its words
  std::string next;  // what the file holds afterwards (set with a number)
};
// A file longer than this holds no number (19 digits and CR LF fit).
inline constexpr std::size_t kSerialFileMaxBytes = 32;
// The words for a path that holds no regular file (a link, a FIFO, a
// device, a folder): never opened through.
std::string SerialNotAFileText(const std::string& path);
// kLockTimeout's words.
std::string SerialLockTimeoutText(const std::string& path, std::chrono::milliseconds waited);
SerialDecision DecideSerial(const std::string& path, const std::string& text,
                            const SerialTakeOptions& options);

}  // namespace brevant
