/*
 * Builds the dashboard's HTML by appending to strings, with no state kept between calls.
 * ProductionLinePage lays out the document and fills it from the helpers: Tile once per port, then
 * Totals, Causes, StationRows and HourChart from the same view, and History when a search was
 * made. Missing data changes the content rather than stopping the page: an unread view is drawn as
 * an empty one, an absent figure as a dash. Names, messages and typed text pass through HtmlText
 * as they are joined into markup; numbers and fixed words are joined as they are.
 */
#include "dashboard/production_line_page.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "dashboard/production_line_json.h"
#include "dashboard/shown_text.h"
#include "update/board_failure.h"

namespace brevant::dashboard {
namespace {

// The chart's drawing area, in the SVG's own units (the CSS scales it).
constexpr int kChartWidth = 720;
// The hour labels sit at y 168 (kChartBottom + 18), so the height must stay above that.
constexpr int kChartHeight = 180;
constexpr int kChartTop = 10;
constexpr int kChartBottom = 150;  // the bars' base line; the hour labels below

// Silence outranks the stored state: a port last heard of 12,700 ms ago while flashing gets the
// class notseen, the text "not seen for 12 s" and no progress bar. A stopped port does not count
// as silent, so it keeps its stop time. Cause, execute text and serial number stay on a silent
// tile.
std::string Tile(const PortTile& t, std::int64_t nowMs) {
  const auto notSeen = NotSeenSeconds(t, nowMs);
  std::string stateClass = notSeen ? "notseen" : PortStateWord(t.state);
  std::string stateText;
  if (notSeen) {
    stateText = "not seen for " + std::to_string(*notSeen) + " s";
  } else if (t.state == PortState::kStopped) {
    // Cuts "04:36" out of "2026-12-16 04:36:36 UTC", so it depends on UtcTime's exact layout.
    stateText = "stopped at " + UtcTime(t.updatedMs).substr(11, 5);
  } else if (t.state == PortState::kFlashing) {
    stateText = "flashing " + std::to_string(t.percent) + " %";
  } else if (t.state == PortState::kFailed) {
    stateText = "FAILED";
  } else {
    stateText = PortStateWord(t.state);
  }
  std::string out = "<div class=\"tile " + stateClass + "\">";
  out += "<div class=\"where\"><span class=\"station\">" + HtmlText(t.station) +
         "</span> <span class=\"port\" title=\"" + HtmlText(t.port) + "\">" +
         HtmlText(ShownPort(t.port)) + "</span></div>";
  out += "<div class=\"state\">" + stateText + "</div>";
  if (!notSeen && t.state == PortState::kFlashing) {
    out += "<progress max=\"100\" value=\"" + std::to_string(t.percent) + "\"></progress>";
  }
  if (t.state == PortState::kFailed && !t.cause.empty()) {
    out += "<div class=\"cause\">" + HtmlText(t.cause) + "</div>";
  }
  if (!t.executeText.empty()) {
    out += "<div class=\"exec\">" + HtmlText(t.executeText) + "</div>";
  }
  if (t.serial) out += "<div class=\"serial\">serial " + std::to_string(*t.serial) + "</div>";
  out += "</div>";
  return out;
}

// Takes a share, not a percentage: 0.957 gives "95.7 %". The dash keeps "no figure yet" apart from
// a real 0.0 %.
std::string Percent(const std::optional<double>& v) {
  if (!v) return "–";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", *v * 100);
  return text;
}

// Rounds to whole boards: 41.7 gives "42".
std::string PerHour(const std::optional<double>& v) {
  if (!v) return "–";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f", *v);
  return text;
}

std::string Totals(const ProductionLineTotals& s) {
  std::string out = "<h2>Totals, <span id=\"totals-title\">" + HtmlText(TotalsTitle(s)) +
                    "</span></h2><dl class=\"totals\">";
  // Joins the value unescaped, which holds because the calls below pass only digits or the text of
  // Percent and PerHour. A text from outside would need HtmlText first.
  const auto item = [&](const char* id, const char* name, const std::string& value) {
    out += std::string("<div><dt>") + name + "</dt><dd id=\"" + id + "\">" + value + "</dd></div>";
  };
  item("t-ok", "ok", std::to_string(s.counts.ok));
  item("t-failed", "failed", std::to_string(s.counts.failed));
  item("t-retrying", "retrying", std::to_string(s.counts.retrying));
  item("t-attempts", "attempts", std::to_string(s.counts.attempts));
  item("t-failed-attempts", "failed attempts", std::to_string(s.counts.failedAttempts));
  item("t-yield", "first-pass yield", Percent(FirstPassYield(s)));
  item("t-rate", "ok boards per hour", PerHour(s.okPerHour));
  out += "</dl>";
  return out;
}

// One row per station: its boards and attempts.
std::string StationRows(const std::vector<StationTotals>& stations) {
  std::string out =
      "<table id=\"stations\" class=\"stations\"><thead><tr><th>station</th><th>ok</th>"
      "<th>failed</th><th>attempts</th><th>first-pass yield</th></tr></thead><tbody>";
  for (const StationTotals& s : stations) {
    out += "<tr><td>" + HtmlText(s.station) + "</td><td>" + std::to_string(s.counts.ok) +
           "</td><td>" + std::to_string(s.counts.failed) + "</td><td>" +
           std::to_string(s.counts.attempts) + "</td><td>" + Percent(s.counts.FirstPassYield()) +
           "</td></tr>";
  }
  return out + "</tbody></table>";
}

std::string Causes(const std::vector<CauseCount>& causes) {
  std::string out = "<ol id=\"causes\" class=\"causes\">";
  for (const CauseCount& c : causes) {
    out += "<li><span class=\"count\">" + std::to_string(c.count) + "</span> " + HtmlText(c.cause) +
           "</li>";
  }
  out += "</ol>";
  // The empty list element is still written; the note comes after it, not in its place.
  if (causes.empty()) out += "<p id=\"no-causes\" class=\"quiet\">no failures</p>";
  return out;
}

std::string History(const UnitSearch& s) {
  std::string out = "<section id=\"unit\"><h2>Unit " + HtmlText(s.asked) + "</h2>";
  // The order of these three checks matters: without a number no lookup was made, and after a
  // failed lookup an empty list proves nothing. Testing the attempts first would report either
  // case as a number no board has had. Each early return closes the section itself.
  if (!s.serial) {
    return out + "<p class=\"problem\">not a serial number: " + HtmlText(s.asked) +
           "</p></section>";
  }
  if (!s.problem.empty()) {
    return out + "<p class=\"problem\">" + HtmlText(s.problem) + "</p></section>";
  }
  if (s.attempts.empty()) {
    return out + "<p>no board has had this number</p></section>";
  }
  out +=
      "<table class=\"history\"><thead><tr><th>ended</th><th>station</th><th>port</th>"
      "<th>lot</th><th>attempt</th><th>result</th><th>execute text</th><th>message</th>"
      "<th>file SHA-256</th><th>image SHA-256</th></tr></thead><tbody>";
  for (const UnitAttempt& a : s.attempts) {
    // Any result word but "ok" marks the row as failed and is shown together with its exit code.
    const bool ok = a.result == "ok";
    out += std::string("<tr class=\"") + (ok ? "ok" : "failed") + "\"><td>" + UtcTime(a.endedMs) +
           "</td><td>" + HtmlText(a.station) + "</td><td>" + HtmlText(a.port) + "</td><td>" +
           HtmlText(a.lot) + "</td><td>" + std::to_string(a.attempt) + "</td><td>" +
           (ok ? HtmlText(a.result) : HtmlText(ResultAndExit(a.result, a.exitCode))) + "</td><td>" +
           HtmlText(a.executeText) + "</td><td>" + HtmlText(a.message) + "</td><td class=\"sha\">" +
           HtmlText(a.fileSha256) + "</td><td class=\"sha\">" + HtmlText(a.imageSha256) +
           "</td></tr>";
  }
  out += "</tbody></table></section>";
  return out;
}

}  // namespace

std::string UtcTime(std::int64_t ms) {
  // Whole seconds only: 1,999 ms counts as second 1.
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // gmtime_r fills the caller's own tm, where gmtime would share one buffer between threads
  // building pages at once.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// The lot's name is returned unescaped, so whoever puts the title into markup must escape it, as
// Totals does. A span is cut to whole hours: 28,800,000 ms gives "the last 8 h".
std::string TotalsTitle(const ProductionLineTotals& totals) {
  if (!totals.lot.empty()) return "lot " + totals.lot;
  return "the last " + std::to_string(totals.spanMs / 3'600'000) + " h";
}

std::string HourChart(const std::vector<HourCount>& hours) {
  // Starts at 1 so that a day without boards, or an empty list, does not divide by zero in the
  // scale.
  unsigned most = 1;
  for (const HourCount& h : hours) most = std::max(most, h.ok + h.failed);
  // With 24 hours a slot is 30 units and a bar 24, leaving 3 free on each side. The minimum of 2
  // keeps bars visible once slots get narrower than 8.
  const int slot = hours.empty() ? kChartWidth : kChartWidth / static_cast<int>(hours.size());
  const int bar = std::max(2, slot - 6);
  // Units per board, so that the fullest hour fills the 140 units: with at most 7 boards in an
  // hour, each is 20 high.
  const double scale = static_cast<double>(kChartBottom - kChartTop) / most;
  std::string out = "<svg id=\"chart\" class=\"chart\" viewBox=\"0 0 " +
                    std::to_string(kChartWidth) + " " + std::to_string(kChartHeight) +
                    "\" role=\"img\" aria-label=\"ok and failed boards per hour, last 24 hours\">";
  out += "<line class=\"axis\" x1=\"0\" y1=\"" + std::to_string(kChartBottom) + "\" x2=\"" +
         std::to_string(kChartWidth) + "\" y2=\"" + std::to_string(kChartBottom) + "\"/>";
  for (std::size_t i = 0; i < hours.size(); ++i) {
    const HourCount& h = hours[i];
    const int x = static_cast<int>(i) * slot + 3;
    const int okHeight = static_cast<int>(h.ok * scale + 0.5);
    const int failedHeight = static_cast<int>(h.failed * scale + 0.5);
    // The epoch began at midnight UTC, so whole hours since then, modulo 24, are the hour of the
    // day: hour 1,000 gives 16.
    const int hour = static_cast<int>((h.startMs / 3'600'000) % 24);
    out += "<g><title>" + std::to_string(hour) + ":00 UTC: " + std::to_string(h.ok) + " ok, " +
           std::to_string(h.failed) + " failed</title>";
    out += "<rect class=\"ok\" x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(kChartBottom - okHeight) + "\" width=\"" + std::to_string(bar) +
           "\" height=\"" + std::to_string(okHeight) + "\"/>";
    // SVG's y grows downwards and a rect hangs from its top edge, so the failed bar starts above
    // the ok one by its own height. At 20 units a board, 5 ok and 2 failed give tops at 50 and 10.
    out += "<rect class=\"failed\" x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(kChartBottom - okHeight - failedHeight) + "\" width=\"" +
           std::to_string(bar) + "\" height=\"" + std::to_string(failedHeight) + "\"/></g>";
    // Labels go by the hour of the day, not the position in the list, so they read 0, 3, 6 and so
    // on whenever the chart starts.
    if (hour % 3 == 0) {
      out += "<text x=\"" + std::to_string(x + bar / 2) + "\" y=\"" +
             std::to_string(kChartBottom + 18) + "\">" + std::to_string(hour) + "</text>";
    }
  }
  out += "</svg>";
  return out;
}

std::string ProductionLinePage(const PageContent& c) {
  // With defer the script runs after the document is parsed, when every element below exists.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Brevant line</title><link rel=\"stylesheet\" href=\"/app.css\">"
      "<script src=\"/app.js\" defer></script></head><body>";
  out +=
      "<header><h1>The line</h1><span id=\"live\" class=\"live\">not live</span>"
      "<form action=\"/unit\" method=\"get\" class=\"search\"><label>Serial number "
      "<input name=\"serial\" inputmode=\"numeric\" autocomplete=\"off\" value=\"";
  if (c.search) out += HtmlText(c.search->asked);
  out += "\"></label> <button type=\"submit\">Find</button></form></header>";
  // The paragraph is written even without a problem, only hidden, so its id is present in every
  // page.
  out += "<p id=\"problem\" class=\"problem\"";
  if (c.problem.empty()) out += " hidden";
  out += ">" + HtmlText(c.problem) + "</p><main>";
  if (c.search) out += History(*c.search);
  // Must outlive v, which refers to it when there is no view. Both branches are const lvalues, so
  // a real view is not copied.
  const ProductionLineView empty;
  const ProductionLineView& v = c.view ? *c.view : empty;
  out += "<section><h2>Stations</h2><div id=\"tiles\" class=\"tiles\">";
  // All tiles are judged against the view's own moment, not a clock read per tile.
  for (const PortTile& t : v.tiles) out += Tile(t, v.nowMs);
  out += "</div>";
  if (v.tiles.empty()) out += "<p id=\"no-tiles\" class=\"quiet\">no station has reported</p>";
  out += "</section><section class=\"figures\"><div>" + Totals(v.totals) + "</div>";
  out += "<div><h2>Top failure causes</h2>" + Causes(v.causes) + "</div></section>";
  out += "<section><h2>Per station</h2>" + StationRows(v.stations) + "</section>";
  out += "<section><h2>Ok and failed per hour, last 24 h (UTC)</h2>" + HourChart(v.hours) +
         "</section>";
  out += "</main></body></html>\n";
  return out;
}

}  // namespace brevant::dashboard
