/*
 * Formats the station's events as JSON objects, without a line end. Head opens an object with the
 * common fields and leaves it open; each formatter then appends its own fields and closes it. The
 * result event does not use Head: it is spliced onto the flash command's object instead.
 */
#include "cli/station/station_events.h"

#include <cstdio>

#include "cli/flash/flash_json.h"
#include "cli/output/json_text.h"
#include "cli/output/update_log.h"

namespace brevant::cli {
namespace {

// The fields every line starts with, without the closing brace.
std::string Head(const char* event, const StationEventHead& head) {
  std::string j = "{\"event\":\"" + std::string(event) + "\"";
  j += ",\"port\":" + (head.port ? JsonString(*head.port) : std::string("null"));
  j += ",\"station\":" + JsonString(head.station);
  j += ",\"time\":" + JsonString(UtcTimestamp(head.time));
  return j;
}

}  // namespace

std::string ArrivedEventJson(const StationEventHead& head, unsigned board) {
  return Head("arrived", head) + ",\"board\":" + std::to_string(board) + "}";
}

std::string ProgressEventJson(const StationEventHead& head, unsigned board, unsigned attempt,
                              std::uint32_t bytes, std::uint32_t total) {
  return Head("progress", head) + ",\"board\":" + std::to_string(board) +
         ",\"attempt\":" + std::to_string(attempt) + ",\"bytes\":" + std::to_string(bytes) +
         ",\"total\":" + std::to_string(total) + "}";
}

std::string ResultEventJson(const StationEventHead& head, unsigned board, const BoardJob& job,
                            const BoardOutcome& outcome) {
  // The flash's own object carries "port" and "station" already.
  const std::string fields = FlashJson(job, outcome);
  // substr(1) drops the opening brace of FlashJson's object so that its fields follow these, and
  // its closing brace ends the line: {"a":1} would be appended as "a":1}. FlashJson must therefore
  // return an object with at least one field and the brace first.
  return "{\"event\":\"result\",\"time\":" + JsonString(UtcTimestamp(head.time)) +
         ",\"board\":" + std::to_string(board) + "," + fields.substr(1);
}

std::string TotalsEventJson(const StationEventHead& head, const StationTotalsEvent& t) {
  std::string j = Head("totals", head);
  const records::BoardCounts& c = t.counts;
  j += ",\"ok\":" + std::to_string(c.ok) + ",\"failed\":" + std::to_string(c.failed) +
       ",\"retrying\":" + std::to_string(c.retrying) +
       ",\"attempts\":" + std::to_string(c.attempts) +
       ",\"failed_attempts\":" + std::to_string(c.failedAttempts) +
       ",\"hooks_failed\":" + std::to_string(t.hooksFailed);
  // Left out while there is no yield to give. Four decimals: 0.9 is written as 0.9000.
  if (const auto y = c.FirstPassYield()) {
    char yield[16];
    std::snprintf(yield, sizeof yield, "%.4f", *y);
    j += std::string(",\"first_pass_yield\":") + yield;
  }
  // These three fields appear only when they have something to say, so a reader must take a
  // missing one as no failure, nothing waiting, or not the last totals.
  if (!t.recordsFailure.empty()) j += ",\"records_failed\":" + JsonString(t.recordsFailure);
  if (!t.recordsWaiting.empty()) j += ",\"records_waiting\":" + JsonString(t.recordsWaiting);
  if (t.final) j += ",\"final\":true";
  return j + "}";
}

}  // namespace brevant::cli
