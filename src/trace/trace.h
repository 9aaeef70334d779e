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

// Composes: text; then " (HH:MM:SS)" in local time when withTime is nonzero;
// then CR LF when withLineEnd is nonzero. Returns the composed line, which
// has also been handed to the sink.
std::string TraceLine(std::string_view text, int withTime, int withLineEnd);

// The same composition with an explicit time of day, for tests.
std::string ComposeTraceLine(std::string_view text, int withTime, int withLineEnd, int hour,
                             int minute, int second);

}  // namespace brevant
