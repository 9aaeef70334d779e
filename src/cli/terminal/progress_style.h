#pragma once
// How `flash` (one board or several) shows the transfer's progress:
// --progress auto|bar|lines|none. A person at a terminal gets the bar
// redrawn in place; a log (a file, a pipe, a lab's pseudo-terminal that
// keeps every byte) gets one line per 10 %, which no redraw can swell into
// one line of thousands of characters.

namespace brevant::cli {

// As asked for on the command line.
enum class ProgressStyle {
  kAuto,   // the bar in the terminal's foreground, lines anywhere else
  kBar,    // the bar, redrawn in place, whatever the output is
  kLines,  // one line per 10 %, whatever the output is
  kNone,   // no progress: the steps and the outcome only
};

// As shown.
enum class ProgressShown { kBar, kLines, kNone };

// `foregroundTerminal`: the output is a terminal whose foreground this is.
constexpr ProgressShown ShownProgress(ProgressStyle style, bool foregroundTerminal) {
  switch (style) {
    case ProgressStyle::kBar:
      return ProgressShown::kBar;
    case ProgressStyle::kLines:
      return ProgressShown::kLines;
    case ProgressStyle::kNone:
      return ProgressShown::kNone;
    case ProgressStyle::kAuto:
      break;
  }
  return foregroundTerminal ? ProgressShown::kBar : ProgressShown::kLines;
}

}  // namespace brevant::cli
