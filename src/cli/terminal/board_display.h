#pragma once
// The live display of several boards on a terminal, shared by `flash` on
// several ports and by `station`: an alert when there is one, a totals line,
// then one line per port, redrawn in place. Pure: the front end fills the
// model from the board updates' events and decides when to draw.
//
// Fitting the terminal's width, from the least important up:
//   - the totals line drops its least important fields;
//   - a port's line shortens the execute text, then drops it, and shortens
//     the port name keeping its end (where by-id names differ);
//   - the progress draws a shorter bar, then fewer figures; a step is cut;
//   - a result that still has no room goes on the next line, wrapped;
//   - a failure's cause and the alert are never cut: they go on indented
//     lines of their own, wrapped at spaces.
// Every text from outside (the device's execute text, port names, causes
// that quote a device) is escaped as on every other line (safe_text.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brevant::cli {

// How a result or the alert is coloured where colour is wanted.
enum class Tone { kPlain, kGood, kBad };

struct DisplayPort {
  int key = 0;  // the number key in front, "[2]" (0: none)
  std::string port;
  std::string executeText;  // empty: "-"
  unsigned attempt = 0;     // 2 and more: "attempt N" in front of the step or progress

  // After the execute text: the result once there is one, else the progress
  // while writing, else the step.
  std::string step;
  bool writing = false;
  std::uint32_t bytes = 0;  // acknowledged so far
  std::uint32_t total = 0;
  double seconds = 0;  // of the transfer so far

  std::string result;  // "ok #3 serial 1042 — remove the board"
  Tone tone = Tone::kPlain;
  std::string cause;  // why it failed: on its own lines below, never cut
  std::string note;   // after the result while it fits: "next: waiting for a board"
  // Below the result and its cause, never cut: how the board's hook ended.
  std::string hook;
  Tone hookTone = Tone::kPlain;
};

// One field of the totals line; those with the highest rank are dropped
// first when the line has no room.
struct DisplayField {
  std::string text;
  int rank = 0;
};

struct BoardDisplay {
  std::string alert;            // above all, never cut (empty: none)
  Tone alertTone = Tone::kBad;  // red; kPlain for a state that passes by itself
  std::vector<DisplayField> totals;
  std::vector<DisplayPort> ports;
};

// The display's lines, none wider than `columns` (0: no limit); with
// `colour` the results and the alert in green or red.
std::vector<std::string> DisplayLines(const BoardDisplay& display, std::size_t columns,
                                      bool colour);

// Terminal text that replaces the `shown` lines drawn last (0: none yet)
// with `lines`, clears whatever of them is left below, and leaves the cursor
// below the new lines.
std::string RedrawLines(const std::vector<std::string>& lines, std::size_t shown);

}  // namespace brevant::cli
