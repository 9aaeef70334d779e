#pragma once
// Diagnostic traces. Every subsystem composes its trace lines with TraceLine;
// the composed line goes to the one pluggable sink. By default there is no
// sink and lines are dropped, so tracing never changes what the operator sees.
// Thread-safe: any thread may trace, and the sink may be swapped at any time.

#include <functional>
#include <string>
#include <string_view>

namespace brevant {

using TraceSink = std::function<void(std::string_view line)>;

// Installs the sink that receives every composed line (an empty function
// removes it). Returns the previous sink.
TraceSink SetTraceSink(TraceSink sink);

// How a trace line ends: with the local time of day, and with CR LF.
struct TraceFormat {
  bool time = true;
  bool lineEnd = true;
};

// Composes: text; then " (HH:MM:SS)" in local time when format.time; then
// CR LF when format.lineEnd. Returns the composed line, which has also been
// handed to the sink.
std::string TraceLine(std::string_view text, TraceFormat format = {});

// The same composition with an explicit time of day, for tests.
std::string ComposeTraceLine(std::string_view text, TraceFormat format, int hour, int minute,
                             int second);

}  // namespace brevant
