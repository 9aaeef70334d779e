#pragma once
// The operator's keys, one at a time: from a terminal (or console) in whose
// foreground this process is, key by key without echo or line editing; from
// a pipe or a file, its bytes as they come. One backend per system:
// posix/key_reader.cpp (poll on the keys' descriptor and a wake pipe; the
// terminal in non-canonical mode, its mode restored at the end and before a
// forced exit) and win32/key_reader.cpp (the console's key events, or a
// pipe's or file's bytes; an event wakes it).
//
// Threads: one thread calls Next; Stop from any other.

#include <memory>
#include <optional>

namespace brevant::cli {

class KeyReader {
 public:
  // Keys from the C runtime's descriptor `fd` (standard input: 0).
  explicit KeyReader(int fd);
  ~KeyReader();  // the terminal's mode as it was
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // Whether keys can be read at all (a descriptor, and what waking needs).
  bool Usable() const;

  // The next key: Enter is '\n'. Empty at the end of the input, on an
  // error, or once Stop was called.
  std::optional<char> Next();

  // Ends a Next that waits now, and every later one.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brevant::cli
