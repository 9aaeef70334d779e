#pragma once
// The command line's own lines for a person: one line per step, and the
// progress of the transfer in acknowledged bytes. On a terminal the progress
// is one line redrawn in place; otherwise one line per 10 %. Errors always go
// to standard error. A closed output is ignored: its writes fail and the run
// goes on.
//
// Threads: the flashing thread only.

#include <cstdint>
#include <cstdio>
#include <string>

namespace brevant::cli {

class TerminalOutput {
 public:
  // `out` receives the lines (nullptr or `quiet`: none).
  TerminalOutput(std::FILE* out, bool outIsTerminal, bool quiet);

  void Line(const std::string& text);
  void Progress(std::uint32_t bytes, std::uint32_t total, double seconds);
  void Error(const std::string& text);    // "brevant-cli: text" on standard error
  void Warning(const std::string& text);  // "brevant-cli: warning: text" on standard error

 private:
  void EndBar();

  std::FILE* out_;
  bool terminal_;
  bool barShown_ = false;
  int lastTenth_ = 0;  // not a terminal: the last 10 % step printed
};

}  // namespace brevant::cli
