#include "cli/terminal/terminal_output.h"

#include "cli/terminal/progress_line.h"
#include "cli/terminal/safe_text.h"
#include "update/board_wording.h"

namespace brevant::cli {

TerminalOutput::TerminalOutput(std::FILE* out, ProgressShown progress, bool quiet)
    : out_(quiet ? nullptr : out), progress_(progress) {}

void TerminalOutput::Step(const BoardStep& step) {
  Line(StepText(step));
}

void TerminalOutput::Line(const std::string& text) {
  if (!out_) return;
  EndBar();
  std::fprintf(out_, "%s\n", TerminalSafe(text).c_str());
  std::fflush(out_);
}

void TerminalOutput::Progress(std::uint32_t bytes, std::uint32_t total, double seconds) {
  if (!out_ || total == 0 || progress_ == ProgressShown::kNone) return;
  if (progress_ == ProgressShown::kBar) {
    // One column less than the terminal has: no terminal wraps before the
    // carriage return that redraws the line.
    const std::size_t columns = columns_ ? columns_() : 0;
    const std::string line = columns > 1 ? ProgressLineIn(bytes, total, seconds, columns - 1, 30)
                                         : ProgressLine(bytes, total, seconds);
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    std::fflush(out_);
    barShown_ = true;
    return;
  }
  const int tenth = static_cast<int>(std::uint64_t{bytes} * 10 / total);
  if (tenth <= lastTenth_) return;
  lastTenth_ = tenth;
  std::fprintf(out_, "%s\n", ProgressText(bytes, total, seconds).c_str());
  std::fflush(out_);
}

void TerminalOutput::Error(const std::string& text) {
  EndBar();
  std::fprintf(stderr, "brevant-cli: %s\n", TerminalSafe(text).c_str());
  std::fflush(stderr);
}

void TerminalOutput::Warning(const std::string& text) {
  Error(WarningText(text));
}

void TerminalOutput::Event(const UpdateEvent& event) {
  const auto line = detail_.For(event);
  if (!line) return;
  EndBar();
  std::fprintf(stderr, "%s\n", TerminalSafe(*line).c_str());
  std::fflush(stderr);
}

void TerminalOutput::EndBar() {
  if (barShown_ && out_) {
    std::fprintf(out_, "\n");
    std::fflush(out_);
  }
  barShown_ = false;
}

}  // namespace brevant::cli
