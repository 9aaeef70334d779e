#pragma once
// The dashboard's page as HTML: the tiles, the totals, the chart of ok and
// failed per hour (inline SVG), the top failure causes, the search by serial
// number and, when asked, one unit's history. The page is whole without its
// script; /app.js (page_assets.h) keeps it live from the Server-Sent Events,
// building the same markup. Every text from outside goes through HtmlText;
// no style or script is inline (the page is served with
// Content-Security-Policy: default-src 'self'). Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dashboard/production_line_source.h"

namespace brevant::dashboard {

// What the page shows below the line: nothing, a unit's history, or why the
// search could not be made.
struct UnitSearch {
  std::string asked;                    // the text searched for, as typed
  std::optional<std::uint64_t> serial;  // none: `asked` is no serial number
  std::vector<UnitAttempt> attempts;
  std::string problem;  // the source could not answer
};

struct PageContent {
  std::optional<ProductionLineView> view;  // none: the source could not be read
  std::string problem;                     // why not
  std::optional<UnitSearch> search;
};

std::string ProductionLinePage(const PageContent& content);

// The chart of ok and failed per hour as an <svg> element.
std::string HourChart(const std::vector<HourCount>& hours);

// "8 h" for a span, or "lot L".
std::string TotalsTitle(const ProductionLineTotals& totals);

// 2026-12-16 04:36:36 UTC
std::string UtcTime(std::int64_t ms);

}  // namespace brevant::dashboard
