#pragma once
// Interruptions of the command line: Ctrl-C and termination requests stop a
// run cleanly instead of ending the process, and a closed standard output
// never ends it. One backend per system: posix/interrupts.cpp (SIGINT,
// SIGTERM, SIGPIPE) and win32/interrupts.cpp (the console control handler).
//
// Threads: WatchInterrupts must run before any other thread starts; the
// handler is called on a thread of its own. A second interruption while the
// first is being handled ends the process at once with the same exit code.

#include <functional>

namespace brevant::cli {

// `onInterrupt` receives the exit code the interruption calls for: 130 for
// Ctrl-C (SIGINT), 143 for a termination request (SIGTERM, a console close).
void WatchInterrupts(std::function<void(int exitCode)> onInterrupt);

// From now on the second interruption goes to the handler as well (a station
// stops taking boards on the first and interrupts the boards under way on the
// second); the third ends the process at once.
void HandleSecondInterrupt();

// Called (on the watcher's thread) just before an interruption ends the
// process at once: what must not be left behind, such as a terminal's mode.
void BeforeForcedExit(void (*restore)());
// From now on interruptions are held: neither the handler is called nor does
// a second one end the process (the device answered the last frame; the
// result is written whatever arrives). Any thread.
void HoldInterrupts();

// Writes to a closed standard output fail with an error (EPIPE) instead of
// ending the process.
void IgnoreBrokenPipe();

}  // namespace brevant::cli
