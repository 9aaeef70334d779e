/*
 * Composes trace lines and passes them to a replaceable sink, with one mutex covering both the
 * call and the swap.
 */
#include "trace/trace.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/local_time.h"

namespace brevant {
namespace {

std::mutex& SinkMutex() {
  // Created on first use, so tracing also works during static initialization.
  static std::mutex m;
  return m;
}

TraceSink& Sink() {
  static TraceSink sink;
  return sink;
}

}  // namespace

TraceSink SetTraceSink(TraceSink sink) {
  std::lock_guard lock(SinkMutex());
  return std::exchange(Sink(), std::move(sink));
}

std::string ComposeTraceLine(std::string_view text, TraceFormat format, int hour, int minute,
                             int second) {
  std::string line(text);
  if (format.time) {
    char stamp[16];
    // The remainders keep each field to two digits: " (23:59:07)" takes 11 characters.
    std::snprintf(stamp, sizeof stamp, " (%02d:%02d:%02d)", hour % 100, minute % 100, second % 100);
    line += stamp;
  }
  if (format.lineEnd) line += "\r\n";
  return line;
}

std::string TraceLine(std::string_view text, TraceFormat format) {
  platform::TimeOfDay t{};
  if (format.time) t = platform::LocalTimeOfDay();
  std::string line = ComposeTraceLine(text, format, t.hour, t.minute, t.second);
  std::lock_guard lock(SinkMutex());
  // The sink runs under the lock, so it must not trace or swap sinks itself.
  if (Sink()) Sink()(line);
  return line;
}

}  // namespace brevant
