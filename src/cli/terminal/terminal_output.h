#pragma once
// The command line's own lines for a person: one line per step, and the
// progress of the transfer in acknowledged bytes: one line redrawn in place
// (the bar), one line per 10 %, or none (progress_style.h). Errors always go
// to standard error. A closed output is ignored: its writes fail and the run
// goes on.
//
// Threads: the flashing thread only.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "cli/terminal/detail_lines.h"
#include "cli/terminal/progress_style.h"
#include "update/board_report.h"
#include "update/board_steps.h"

namespace brevant::cli {

class TerminalOutput : public BoardReport {
 public:
  // `out` receives the lines (nullptr or `quiet`: none).
  TerminalOutput(std::FILE* out, ProgressShown progress, bool quiet);

  // Virtual so that a flash on several boards can gather every board's lines
  // in one display (gang_flash.h).
  void Step(const BoardStep& step) override;  // its line (StepText)
  void Line(const std::string& text) override;
  void Progress(std::uint32_t bytes, std::uint32_t total, double seconds) override;
  bool ShowsProgress() const override {
    return out_ != nullptr && progress_ != ProgressShown::kNone;
  }
  void Error(const std::string& text) override;    // "brevant-cli: text" on standard error
  void Warning(const std::string& text) override;  // "brevant-cli: warning: text" on standard error

  // -v, -vv: the detail lines of the update's events, on standard error.
  void Event(const UpdateEvent& event) override;
  void SetDetail(DetailLines detail) { detail_ = detail; }
  const DetailLines& Detail() const { return detail_; }

  // The terminal's width now (0: unknown), asked at every redraw of the
  // progress line so that it never wraps; unset: no limit.
  void SetColumns(std::function<std::size_t()> columns) { columns_ = std::move(columns); }

 private:
  void EndBar();

  std::FILE* out_;
  ProgressShown progress_;
  bool barShown_ = false;
  int lastTenth_ = 0;  // lines: the last 10 % step printed
  std::function<std::size_t()> columns_;
  DetailLines detail_{0, {}};
};

}  // namespace brevant::cli
