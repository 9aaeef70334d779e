/*
 * Builds the JSON text by appending to one string, in a fixed order of keys. Small helpers write
 * the numbers, fractions and fields, while the loops place the commas between array elements.
 * Nothing here reads a clock or keeps state, so the same input gives the same text.
 */
#include "dashboard/production_line_json.h"

#include <cinttypes>
#include <cstdio>

#include "dashboard/shown_text.h"

namespace brevant::dashboard {
namespace {

std::string Number(std::int64_t n) {
  return std::to_string(n);
}

std::string Fraction(const std::optional<double>& v) {
  // No value becomes null, which the page can tell from a real 0.0000.
  if (!v) return "null";
  char text[32];
  // Four decimals: 0.98768 becomes 0.9877.
  std::snprintf(text, sizeof text, "%.4f", *v);
  return text;
}

// Appends value as it stands, so it must already be JSON: texts come through JsonText, numbers as
// digits. The name is not escaped. Pass first for an object's opening field, or it starts with a
// comma.
void Field(std::string& out, const char* name, const std::string& value, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
  out += value;
}

// The figures every total has (records/board_counts.h).
void Counts(std::string& out, const records::BoardCounts& c) {
  // Starts with a comma, so the object must already hold a field: lot in the totals, station in
  // each station.
  Field(out, "boards", Number(c.boards));
  Field(out, "ok", Number(c.ok));
  Field(out, "failed", Number(c.failed));
  Field(out, "retrying", Number(c.retrying));
  Field(out, "attempts", Number(c.attempts));
  Field(out, "failed_attempts", Number(c.failedAttempts));
  Field(out, "first_pass_yield", Fraction(c.FirstPassYield()));
}

}  // namespace

std::optional<double> FirstPassYield(const ProductionLineTotals& totals) {
  return totals.counts.FirstPassYield();
}

std::string ProductionLineJson(const ProductionLineView& view) {
  std::string out = "{";
  Field(out, "now_ms", Number(view.nowMs), true);
  // Sent along so that the page need not keep its own copy of the limit.
  Field(out, "not_seen_after_ms", Number(kNotSeenAfterMs));
  out += ",\"tiles\":[";
  for (std::size_t i = 0; i < view.tiles.size(); ++i) {
    const PortTile& t = view.tiles[i];
    // Measured against the view's own time, so the age agrees with the now_ms sent above.
    const auto notSeen = NotSeenSeconds(t, view.nowMs);
    if (i) out += ',';
    out += '{';
    Field(out, "station", JsonText(t.station), true);
    Field(out, "port", JsonText(t.port));
    Field(out, "port_shown", JsonText(ShownPort(t.port)));
    Field(out, "state", JsonText(PortStateWord(t.state)));
    Field(out, "percent", Number(t.percent));
    Field(out, "cause", JsonText(t.cause));
    Field(out, "execute_text", JsonText(t.executeText));
    // Converted directly, not through Number, whose signed parameter cannot hold the upper half of
    // the unsigned 64-bit range.
    Field(out, "serial", t.serial ? std::to_string(*t.serial) : "null");
    Field(out, "updated_ms", Number(t.updatedMs));
    Field(out, "not_seen_s", notSeen ? Number(*notSeen) : "null");
    out += '}';
  }
  // Closes the array and opens the next object in one piece; an empty line leaves "tiles":[].
  out += "],\"totals\":{";
  const ProductionLineTotals& s = view.totals;
  Field(out, "lot", JsonText(s.lot), true);
  // Whole hours, the rest cut off: 30,600,000 ms (8.5 hours) gives 8.
  Field(out, "span_hours", Number(s.spanMs / 3'600'000));
  Counts(out, s.counts);
  // A rate, not a share, so it may exceed 1: 41.5 is written as 41.5000.
  Field(out, "ok_per_hour", Fraction(s.okPerHour));
  out += "},\"stations\":[";
  for (std::size_t i = 0; i < view.stations.size(); ++i) {
    if (i) out += ',';
    out += '{';
    Field(out, "station", JsonText(view.stations[i].station), true);
    Counts(out, view.stations[i].counts);
    out += '}';
  }
  out += "],\"hours\":[";
  for (std::size_t i = 0; i < view.hours.size(); ++i) {
    if (i) out += ',';
    out += '{';
    Field(out, "start_ms", Number(view.hours[i].startMs), true);
    Field(out, "ok", Number(view.hours[i].ok));
    Field(out, "failed", Number(view.hours[i].failed));
    out += '}';
  }
  out += "],\"causes\":[";
  for (std::size_t i = 0; i < view.causes.size(); ++i) {
    if (i) out += ',';
    out += '{';
    Field(out, "cause", JsonText(view.causes[i].cause), true);
    Field(out, "count", Number(view.causes[i].count));
    out += '}';
  }
  out += "]}";
  return out;
}

std::string HistoryJson(std::uint64_t serial, const std::vector<UnitAttempt>& attempts) {
  std::string out = "{";
  Field(out, "serial", std::to_string(serial), true);
  out += ",\"attempts\":[";
  // Attempts keep the order given; none at all yields an empty array, still a valid answer.
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const UnitAttempt& a = attempts[i];
    if (i) out += ',';
    out += '{';
    Field(out, "ended_ms", Number(a.endedMs), true);
    Field(out, "station", JsonText(a.station));
    Field(out, "port", JsonText(a.port));
    Field(out, "lot", JsonText(a.lot));
    Field(out, "execute_text", JsonText(a.executeText));
    Field(out, "result", JsonText(a.result));
    Field(out, "exit_code", Number(a.exitCode));
    Field(out, "message", JsonText(a.message));
    Field(out, "attempt", Number(a.attempt));
    Field(out, "file_sha256", JsonText(a.fileSha256));
    Field(out, "image_sha256", JsonText(a.imageSha256));
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace brevant::dashboard
